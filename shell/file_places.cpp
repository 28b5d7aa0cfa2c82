// Where the data files, the options file and the log are.
#include "shell/file_places.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/shell.h"

// All folders start empty and `installed` false, so until use_file_places assigns this every file
// name is a bare name in the working folder.
FilePlaces file_places;

namespace {

// The longest name put behind a folder, with room for what is appended to it
// (".tmp" beside the options file, "#pcodes" for an object of codes.dat).
constexpr size_t longest_name = sizeof "quorvane.dat#pcodes";

bool fits(const std::string &folder)
{
    // longest_name is a sizeof, so it already counts the terminating byte; a folder passes only
    // when it, that name and the terminator fit with a byte to spare.
    return folder.size() + longest_name < FILE_NAME_SIZE;
}

bool regular_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder holding `path`, without its trailing slash ("/" stays "/").
std::string parent_of(const std::string &path)
{
    // For example, "/usr/bin/quorvane" gives "/usr/bin", "/quorvane" gives "/", and a name without
    // a slash gives "".
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string with_slash(const std::string &folder)
{
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

bool absolute(const char *path)
{
    return path != nullptr && path[0] == '/';
}

std::string search_note;

} // namespace

std::string installed_data_folder(const std::string &program_path)
{
    if (program_path.empty() || program_path[0] != '/')
        return "";
    // For "/usr/local/bin/quorvane", bin is "/usr/local/bin", prefix "/usr/local" and the folder
    // "/usr/local/share/quorvane/"; a binary in "/" gives "/share/quorvane/".
    const std::string bin = parent_of(program_path);
    const std::string prefix = parent_of(bin);
    const std::string folder = with_slash(prefix) + "share/quorvane/";
    return fits(folder) ? folder : "";
}

std::string user_folder(const char *xdg_value, const char *home, const char *under_home)
{
    std::string folder;
    // An absolute XDG value wins over home; with neither the folder stays empty, and fits("") lets
    // that empty result through.
    if (absolute(xdg_value))
        folder = with_slash(xdg_value) + "quorvane/";
    else if (absolute(home))
        folder = with_slash(home) + under_home + "/quorvane/";
    return fits(folder) ? folder : "";
}

FilePlaces find_file_places(const PlaceInputs &in)
{
    FilePlaces places;
    places.working_folder = in.working_folder.empty() ? "" : with_slash(in.working_folder);
    places.installed_folder = installed_data_folder(in.program_path);

    const std::string &here = places.working_folder;
    // Both data files here: every folder but the two looked-in ones stays empty and data_found
    // stays true.
    if (regular_file(here + "quorvane.dat") && regular_file(here + "codes.dat"))
        return places;

    const std::string &installed = places.installed_folder;
    // Only quorvane.dat is required, so codes.dat decides nothing in this fallback or in the
    // installed case below.
    if (installed.empty() || !regular_file(installed + "quorvane.dat")) {
        places.data_found = regular_file(here + "quorvane.dat");
        return places;
    }
    places.installed = true;
    places.data_folder = installed;
    // Without a usable home these come back empty, and that file then stays in the working folder.
    places.config_folder = user_folder(in.xdg_config_home, in.home, ".config");
    places.state_folder = user_folder(in.xdg_state_home, in.home, ".local/state");
    return places;
}

PlaceInputs current_place_inputs()
{
    PlaceInputs in;
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) != nullptr)
        in.working_folder = buffer;
    // readlink writes no terminator, so the path is taken by the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0)
        in.program_path.assign(buffer, static_cast<size_t>(length));
    in.xdg_config_home = std::getenv("XDG_CONFIG_HOME");
    in.xdg_state_home = std::getenv("XDG_STATE_HOME");
    in.home = std::getenv("HOME");
    if (in.home == nullptr || in.home[0] == '\0') {
        const struct passwd *user = getpwuid(getuid());
        in.home = user != nullptr ? user->pw_dir : nullptr;
    }
    return in;
}

int make_private_folder(const std::string &folder)
{
    if (folder.empty() || folder[0] != '/')
        return -1;
    // Each folder along the way, from the top down.
    for (size_t end = folder.find('/', 1); ; end = folder.find('/', end + 1)) {
        const std::string step = folder.substr(0, end);
        // EEXIST is accepted for any kind of entry, so the final stat checks that a folder is what
        // exists.
        if (mkdir(step.c_str(), 0700) != 0 && errno != EEXIST)
            return -1;
        if (end == std::string::npos || end + 1 == folder.size())
            break;
    }
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

void use_file_places()
{
    file_places = find_file_places(current_place_inputs());
    for (const std::string *folder : {&file_places.config_folder, &file_places.state_folder})
        if (!folder->empty())
            make_private_folder(*folder);
    // An empty state folder leaves the log as "log.txt" in the working folder; fits left room for
    // this name.
    std::snprintf(log_file_name, sizeof log_file_name, "%slog.txt", file_places.state_folder.c_str());
}

const char *data_search_note()
{
    // The text lives in a static string, so the returned pointer stays valid until the next call.
    search_note.clear();
    if (!file_places.data_found) {
        search_note = " Looked in ";
        search_note += file_places.working_folder.empty() ? "the working folder" : file_places.working_folder;
        if (!file_places.installed_folder.empty())
            search_note += " and " + file_places.installed_folder;
    }
    return search_note.c_str();
}
