#pragma once
// A fixed font set for tests, so that text results never depend on the fonts of the machine.
//
//   FontEnv fonts;                     // Arial and Courier New file names, backed by Liberation
//   FontEnv none(FontEnv::Set::none);  // no font files at all: only the built-in default font
//
// While the object lives the working directory is a fresh temporary folder holding the font
// files (symbolic links), and the font folders are switched off, so get_font finds exactly these
// files. The destructor restores the working directory and the font folders. Not for use in
// parallel threads (the working directory is per process).
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace vellora::test {

class FontEnv {
public:
    enum class Set {
        liberation,  // arial.ttf, arialbd.ttf, ariali.ttf, arialbi.ttf, cour.ttf, courbd.ttf, couri.ttf,
                     // courbi.ttf -> the Liberation Sans / Liberation Mono files of the same style
        none,        // an empty folder
    };
    explicit FontEnv(Set set = Set::liberation);
    ~FontEnv();
    FontEnv(const FontEnv&) = delete;
    FontEnv& operator=(const FontEnv&) = delete;

    // The temporary working directory (tests may add or remove files in it).
    const std::filesystem::path& dir() const { return dir_.path(); }
    // Adds `name` in the working directory as a link to `target`.
    void link(const std::string& name, const std::filesystem::path& target) const;

    // The folder of the system's Liberation fonts and one of its files, e.g.
    // liberation_file("LiberationSans-Regular.ttf"). Throws when fonts-liberation is missing.
    static std::filesystem::path liberation_dir();
    static std::filesystem::path liberation_file(const std::string& name);

private:
    TempDir dir_;
    std::filesystem::path old_cwd_;
    std::vector<std::filesystem::path> old_dirs_;
};

}  // namespace vellora::test
