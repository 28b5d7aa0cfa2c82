// datbuild: writes the program's data files.
//
//   datbuild codes --src DIR --out FILE
//       compiles DIR/pcodes.txt, ccodes.txt, bcodes.txt and ucodes.txt into
//       the datafile of trouble-code definitions (objects pcodes, ccodes,
//       bcodes, ucodes);
//   datbuild resources --art DIR --fonts DIR [--rsvg PROGRAM] --out FILE [--preview DIR]
//       builds the resource datafile (palette, fonts, pictures) and, with
//       --preview, PNG pictures of what it made;
//   datbuild icon --art DIR [--rsvg PROGRAM] --out DIR
//       writes the desktop icon drawn from DIR/logo.svg: quorvane.svg,
//       quorvane-48.png and quorvane-256.png.
//
// Exit status 0 on success; otherwise the reasons go to stderr, each as
// "file:line: reason" where a source line is at fault, and no output file is
// written.

#include "tools/datbuild/artwork.h"
#include "tools/datbuild/codes.h"
#include "tools/datbuild/datafile.h"
#include "tools/datbuild/icon.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

namespace {

struct CodeFile {
    const char *source;
    const char *object;
    char letter;
};

constexpr CodeFile CODE_FILES[] = {
    {"pcodes.txt", "pcodes", 'P'},
    {"ccodes.txt", "ccodes", 'C'},
    {"bcodes.txt", "bcodes", 'B'},
    {"ucodes.txt", "ucodes", 'U'},
};

int usage()
{
    std::fputs("usage: datbuild codes --src DIR --out FILE\n"
               "       datbuild resources --art DIR --fonts DIR [--rsvg PROGRAM] --out FILE"
               " [--preview DIR]\n"
               "       datbuild icon --art DIR [--rsvg PROGRAM] --out DIR\n",
               stderr);
    return 2;
}

// Options of the form --name value.
bool parse_options(int argc, char **argv, std::map<std::string, std::string> &options)
{
    for (int i = 2; i < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc)
            return false;
        options[argv[i] + 2] = argv[i + 1];
    }
    return true;
}

std::string path_in(const std::string &dir, const char *file)
{
    return dir.empty() || dir.back() == '/' ? dir + file : dir + "/" + file;
}

int build_codes(const std::map<std::string, std::string> &options)
{
    const auto src = options.find("src");
    const auto out = options.find("out");
    if (src == options.end() || out == options.end())
        return usage();
    std::vector<DatafileObject> objects;
    int failures = 0;
    int total = 0;
    // The glossary ("#=" lines, in any of the sources) holds for all of them.
    std::string sources[std::size(CODE_FILES)];
    bool readable[std::size(CODE_FILES)] = {};
    std::vector<GlossaryEntry> glossary;
    std::vector<std::string> glossary_errors;
    for (size_t i = 0; i < std::size(CODE_FILES); ++i) {
        const std::string path = path_in(src->second, CODE_FILES[i].source);
        readable[i] = read_whole_file(path, sources[i]);
        if (readable[i])
            read_glossary(sources[i], path, glossary, glossary_errors);
    }
    for (const std::string &error : glossary_errors)
        std::fprintf(stderr, "%s\n", error.c_str());
    failures += int(glossary_errors.size());
    for (size_t i = 0; i < std::size(CODE_FILES); ++i) {
        const CodeFile &file = CODE_FILES[i];
        const std::string path = path_in(src->second, file.source);
        const std::string &source = sources[i];
        if (!readable[i]) {
            std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
            ++failures;
            continue;
        }
        const CodeListResult result = compile_code_list(source, path, file.letter, glossary);
        for (const std::string &error : result.errors)
            std::fprintf(stderr, "%s\n", error.c_str());
        failures += int(result.errors.size());
        total += result.code_count;
        DatafileObject object;
        object.type = OBJECT_DATA;
        object.name = file.object;
        object.data.assign(result.data.begin(), result.data.end());
        objects.push_back(std::move(object));
    }
    if (failures > 0) {
        std::fprintf(stderr, "datbuild: %d error(s); %s not written\n", failures,
                     out->second.c_str());
        return 1;
    }
    std::string error;
    if (!write_file_atomically(out->second, encode_datafile(objects), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("datbuild: %s: %d codes\n", out->second.c_str(), total);
    return 0;
}

int build_resource_file(const std::map<std::string, std::string> &options)
{
    const auto art = options.find("art");
    const auto fonts = options.find("fonts");
    const auto out = options.find("out");
    if (art == options.end() || fonts == options.end() || out == options.end())
        return usage();
    ResourceInputs inputs;
    inputs.art_dir = art->second;
    inputs.font_dir = fonts->second;
    const auto rsvg = options.find("rsvg");
    inputs.rsvg = rsvg == options.end() ? "rsvg-convert" : rsvg->second;

    ResourceBuild build;
    std::string error;
    if (!build_resources(inputs, build, error)) {
        std::fprintf(stderr, "datbuild: %s\n", error.c_str());
        return 1;
    }
    if (!write_file_atomically(out->second, encode_datafile(build.objects), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto preview = options.find("preview");
    if (preview != options.end() && !write_previews(build, preview->second, error)) {
        std::fprintf(stderr, "datbuild: %s\n", error.c_str());
        return 1;
    }
    std::printf("datbuild: %s: %zu objects\n", out->second.c_str(), build.objects.size());
    return 0;
}

int build_icons(const std::map<std::string, std::string> &options)
{
    const auto art = options.find("art");
    const auto out = options.find("out");
    if (art == options.end() || out == options.end())
        return usage();
    const auto rsvg = options.find("rsvg");
    std::string error;
    if (!write_icons(art->second, rsvg == options.end() ? "rsvg-convert" : rsvg->second, out->second,
                     error)) {
        std::fprintf(stderr, "datbuild: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::map<std::string, std::string> options;
    if (!parse_options(argc, argv, options))
        return usage();
    if (std::strcmp(argv[1], "codes") == 0)
        return build_codes(options);
    if (std::strcmp(argv[1], "resources") == 0)
        return build_resource_file(options);
    if (std::strcmp(argv[1], "icon") == 0)
        return build_icons(options);
    return usage();
}
