/*
 * Moves the process into a private font folder for the life of an object and back again. The old
 * working directory and font folders are saved in the initialiser list, before the constructor's
 * body replaces either, and the destructor restores both.
 */
#include "support/font_env.h"

#include <stdexcept>

#include "render/text.h"

namespace fs = std::filesystem;

namespace vellora::test {

fs::path FontEnv::liberation_dir() {
    for (const char* dir : {"/usr/share/fonts/truetype/liberation", "/usr/share/fonts/truetype/liberation2"})
        if (fs::exists(fs::path(dir) / "LiberationSans-Regular.ttf")) return dir;
    throw std::runtime_error("Liberation fonts not found (package fonts-liberation)");
}

fs::path FontEnv::liberation_file(const std::string& name) { return liberation_dir() / name; }

FontEnv::FontEnv(Set set) : old_cwd_(fs::current_path()), old_dirs_(font_search_dirs()) {
    if (set == Set::liberation) {
        static const std::pair<const char*, const char*> kLinks[] = {
            {"arial.ttf", "LiberationSans-Regular.ttf"}, {"arialbd.ttf", "LiberationSans-Bold.ttf"},
            {"ariali.ttf", "LiberationSans-Italic.ttf"}, {"arialbi.ttf", "LiberationSans-BoldItalic.ttf"},
            {"cour.ttf", "LiberationMono-Regular.ttf"},  {"courbd.ttf", "LiberationMono-Bold.ttf"},
            {"couri.ttf", "LiberationMono-Italic.ttf"},  {"courbi.ttf", "LiberationMono-BoldItalic.ttf"},
        };
        // Missing fonts throw here, before any process-wide setting has changed. That order
        // matters, since the destructor does not run for an object whose constructor threw.
        for (const auto& [name, target] : kLinks) link(name, liberation_file(target));
    }
    fs::current_path(dir_.path());
    set_font_search_dirs({});
}

FontEnv::~FontEnv() {
    std::error_code ec;
    // The error code keeps a vanished folder from throwing out of the destructor. The temporary
    // folder is left here first and removed afterwards, when the member dir_ is destroyed.
    fs::current_path(old_cwd_, ec);
    set_font_search_dirs(old_dirs_);
}

void FontEnv::link(const std::string& name, const fs::path& target) const {
    fs::create_symlink(target, dir_.path() / name);
}

}  // namespace vellora::test
