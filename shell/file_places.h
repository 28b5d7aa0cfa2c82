// Where the program's files are: the two data files it reads (quorvane.dat,
// required, and codes.dat, optional), the options file and the log it writes.
//
// Principles
// - A working folder that holds both data files is where everything is, as
//   it always was: the data files, quorvane.cfg and log.txt side by side (the
//   build folder, or a folder the user set up by hand).
// - Otherwise the program runs as installed: the data files come from
//   share/quorvane under the program's own prefix, the folder above the one
//   that holds the running binary as /proc/self/exe names it (never from the
//   working folder's name); the options file goes to
//   $XDG_CONFIG_HOME/quorvane/ and the log to $XDG_STATE_HOME/quorvane/
//   (~/.config/quorvane/ and ~/.local/state/quorvane/ when unset). These two
//   folders are made, with their missing parents, readable by the user only.
// - An XDG variable that is empty or not an absolute path counts as unset; a
//   home folder that is unknown or relative gives no folder at all, and the
//   file then stays in the working folder.
// - When neither place has quorvane.dat, the working folder is used as before
//   and the start-up's fatal report names both folders it looked in.
// - Every folder is absolute and ends in '/', or is empty for the working
//   folder, so that a file's name is the folder followed by the bare name. A
//   folder too long for the program's file-name buffers is never used (a cut
//   path would name another file): it counts as not there.
#pragma once

#include <string>

// What the places are found from: the process's own facts, given as values so
// that tests can pose any of them.
struct PlaceInputs {
    std::string working_folder;          // absolute; empty when unknown
    std::string program_path;            // as /proc/self/exe names it; empty when unknown
    const char *xdg_config_home = nullptr; // environment values; null when unset
    const char *xdg_state_home = nullptr;
    const char *home = nullptr;          // $HOME, or the user's home from the password file
};

struct FilePlaces {
    bool installed = false;     // false: all files in the working folder
    bool data_found = true;     // quorvane.dat is in data_folder
    std::string data_folder;    // quorvane.dat and codes.dat
    std::string config_folder;  // quorvane.cfg
    std::string state_folder;   // log.txt
    // The two folders looked in for the data files, for the fatal report;
    // installed_folder is empty when the program's prefix is unknown.
    std::string working_folder;
    std::string installed_folder;
};

// The places found for the running program; all working folder until
// use_file_places has run.
extern FilePlaces file_places;

// share/quorvane/ under the prefix of the binary at `program_path`; empty when
// the path is not absolute or the result would not fit.
std::string installed_data_folder(const std::string &program_path);

// $<variable>/quorvane/ from the variable's value, else <home>/<under_home>/quorvane/;
// empty when neither gives an absolute folder that fits.
std::string user_folder(const char *xdg_value, const char *home, const char *under_home);

// Decides the places from `in`, looking only at which data files exist. Makes
// no folder.
FilePlaces find_file_places(const PlaceInputs &in);

// The inputs of this process: its working folder, /proc/self/exe, the XDG
// variables and HOME (the password file's home when HOME is unset or empty).
PlaceInputs current_place_inputs();

// Makes `folder` and its missing parents with mode 0700; folders that exist
// are left as they are. Returns 0 when the folder exists afterwards.
int make_private_folder(const std::string &folder);

// Finds the places for this process, makes the options and log folders of an
// installed run, and points log_file_name at the log. A folder that cannot be
// made shows later, as a log or options file that cannot be written.
void use_file_places();

// Text to put behind "Error loading quorvane.dat!": empty when the file was
// found in a place (and is then damaged), otherwise the folders looked in.
const char *data_search_note();
