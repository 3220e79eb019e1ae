// Font resolution and the text renderer.
#include "render/text.h"
#include "document/field_table.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "common/arith.h"
#include "common/error.h"
#include "common/utf8.h"
#include "render/font_folders.h"
#include "render/kit.h"
#include "render/render.h"

namespace fs = std::filesystem;

namespace vellora {

// ---- candidates ------------------------------------------------------------------------------

std::vector<std::string> font_candidates(const std::string& name, bool bold, bool italic) {
    const std::string family = ascii_lower(name);
    std::vector<std::string> out;
    // The style tests are deliberately not exclusive: a bold italic request lists the bold italic,
    // italic, bold and regular files, in that order, first for the family and then generically.
    auto styled = [&](std::initializer_list<const char*> bi, std::initializer_list<const char*> i,
                      std::initializer_list<const char*> b, std::initializer_list<const char*> regular) {
        if (bold && italic) out.insert(out.end(), bi.begin(), bi.end());
        if (italic) out.insert(out.end(), i.begin(), i.end());
        if (bold) out.insert(out.end(), b.begin(), b.end());
        out.insert(out.end(), regular.begin(), regular.end());
    };
    if (family.find("arial") != std::string::npos)
        styled({"arialbi.ttf"}, {"ariali.ttf"}, {"arialbd.ttf"}, {"arial.ttf"});
    else if (family.find("segoe") != std::string::npos)
        styled({"segoeuiz.ttf"}, {"segoeuii.ttf"}, {"segoeuib.ttf"}, {"segoeui.ttf"});
    else if (family.find("courier") != std::string::npos)
        styled({"courbi.ttf", "Courier New Bold Italic.ttf"}, {"couri.ttf", "Courier New Italic.ttf"},
               {"courbd.ttf", "Courier New Bold.ttf"}, {"cour.ttf", "Courier New.ttf"});
    styled({"arialbi.ttf", "segoeuiz.ttf", "courbi.ttf"}, {"ariali.ttf", "segoeuii.ttf", "couri.ttf"},
           {"arialbd.ttf", "segoeuib.ttf", "courbd.ttf"}, {"arial.ttf", "segoeui.ttf", "cour.ttf"});
    return out;
}

// ---- font folders ----------------------------------------------------------------------------

namespace {

// The metric-compatible Liberation files, keyed by the lower-case candidate name. Segoe UI has
// no such twin.
const std::unordered_map<std::string, std::string>& liberation_twins() {
    static const std::unordered_map<std::string, std::string> twins = {
        {"arial.ttf", "liberationsans-regular.ttf"},
        {"arialbd.ttf", "liberationsans-bold.ttf"},
        {"ariali.ttf", "liberationsans-italic.ttf"},
        {"arialbi.ttf", "liberationsans-bolditalic.ttf"},
        {"cour.ttf", "liberationmono-regular.ttf"},
        {"courier new.ttf", "liberationmono-regular.ttf"},
        {"courbd.ttf", "liberationmono-bold.ttf"},
        {"courier new bold.ttf", "liberationmono-bold.ttf"},
        {"couri.ttf", "liberationmono-italic.ttf"},
        {"courier new italic.ttf", "liberationmono-italic.ttf"},
        {"courbi.ttf", "liberationmono-bolditalic.ttf"},
        {"courier new bold italic.ttf", "liberationmono-bolditalic.ttf"},
    };
    return twins;
}

using FolderIndex = std::unordered_map<std::string, std::vector<fs::path>>;

// Walks a folder tree without ever throwing: unreadable folders and broken links are passed over,
// and folder links are followed once each so that a link cycle cannot loop.
void index_folder(const fs::path& dir, int depth, std::set<std::pair<std::uint64_t, std::uint64_t>>& seen,
                  FolderIndex& out) {
    if (depth > 32) return;
    const std::optional<detail::FileIdentity> folder = detail::folder_identity(dir);
    if (!folder || !seen.insert({folder->volume, folder->number}).second) return;
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    std::vector<fs::path> subdirs;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code ec2;
        const fs::file_status status = it->status(ec2);  // follows links; broken ones give an error
        if (ec2) continue;
        if (fs::is_directory(status)) subdirs.push_back(it->path());
        else if (fs::is_regular_file(status)) out[ascii_lower(it->path().filename().string())].push_back(it->path());
    }
    std::sort(subdirs.begin(), subdirs.end());
    for (const fs::path& sub : subdirs) index_folder(sub, depth + 1, seen, out);
}

// The folder setting is process-wide (tests switch the machine's folders off); it is a setting,
// not a cache, but guarded all the same so that contexts on other threads may read it.
// The listing made for the current setting is shared by every context and call: it never
// changes once made, and scanning the machine's font folders takes milliseconds.
struct FolderSetting {
    std::mutex lock;
    std::optional<std::vector<fs::path>> dirs;  // none: the default folders
    std::uint64_t generation = 1;
    std::shared_ptr<const detail::FontIndex> index;
    // Held while a listing is made, so that threads starting together (one per core in a series)
    // wait for one scan instead of each making its own.
    std::mutex scanning;
};

FolderSetting& folder_setting() {
    static FolderSetting setting;
    return setting;
}

}  // namespace

void set_font_search_dirs(std::vector<fs::path> dirs) {
    FolderSetting& s = folder_setting();
    const std::lock_guard<std::mutex> hold(s.lock);
    s.dirs = std::move(dirs);
    ++s.generation;  // a new setting always rescans, even when the list is unchanged
}

void use_default_font_search_dirs() {
    FolderSetting& s = folder_setting();
    const std::lock_guard<std::mutex> hold(s.lock);
    s.dirs.reset();
    ++s.generation;
}

std::vector<fs::path> font_search_dirs() {
    FolderSetting& s = folder_setting();
    std::optional<std::vector<fs::path>> dirs;
    {
        const std::lock_guard<std::mutex> hold(s.lock);
        dirs = s.dirs;
    }
    return dirs ? *dirs : detail::default_font_dirs();
}

namespace detail {

FontIndex build_font_index(std::vector<fs::path> dirs, std::uint64_t setting) {
    FontIndex index;
    index.dirs = std::move(dirs);
    index.setting = setting;
    for (const fs::path& d : index.dirs) {
        FolderIndex folder;
        std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
        index_folder(d, 0, seen, folder);
        for (auto& [name, paths] : folder) std::sort(paths.begin(), paths.end());
        index.folders.push_back(std::move(folder));
    }
    return index;
}

// ---- the kit's fonts --------------------------------------------------------------------------

std::shared_ptr<const FontIndex> current_font_index() {
    FolderSetting& s = folder_setting();
    // Every render asks, on every thread: the lock covers only the shared fields, the folders
    // are named, compared and scanned outside it (a listing never changes once made).
    std::optional<std::vector<fs::path>> setting;
    std::uint64_t generation = 0;
    std::shared_ptr<const FontIndex> index;
    {
        const std::lock_guard<std::mutex> hold(s.lock);
        setting = s.dirs;
        generation = s.generation;
        index = s.index;
    }
    std::vector<fs::path> dirs = setting ? std::move(*setting) : detail::default_font_dirs();
    if (index && index->setting == generation && index->dirs == dirs) return index;
    const std::lock_guard<std::mutex> scan(s.scanning);
    {
        // Another thread may have made this listing while we waited.
        const std::lock_guard<std::mutex> hold(s.lock);
        if (s.index && s.index->setting == generation && s.index->dirs == dirs) return s.index;
    }
    index = std::make_shared<const FontIndex>(build_font_index(std::move(dirs), generation));
    const std::lock_guard<std::mutex> hold(s.lock);
    if (s.generation == generation) s.index = index;
    return index;
}

const FontIndex& Kit::index() {
    // Checked once per composition: the setting (and, for the default folders, the environment
    // that names them) may have changed since.
    if (!index_ || !index_checked_) {
        std::shared_ptr<const FontIndex> now = current_font_index();
        if (now != index_) ++counters.font_folder_scans;
        index_ = std::move(now);
        index_checked_ = true;
    }
    return *index_;
}

ResolvedFont Kit::load(const std::string& path, int size) {
    // The file's identity decides whether what is kept still stands for it: a font replaced
    // under the same name has another inode, size or modification time.
    const std::optional<FileIdentity> identity = regular_file_identity(path);
    if (!identity) return {};
    const FileKey key{path, *identity};
    auto it = files_.find(key);
    if (it == files_.end()) {
        // A file with this path but another identity is gone for good.
        for (auto old = files_.begin(); old != files_.end();) {
            if (old->first.path == path) {
                kept_sizes_ -= old->second.sizes.size();
                old = files_.erase(old);
            } else {
                ++old;
            }
        }
        ++counters.font_files_opened;
        it = files_.emplace(key, KeptFile{FontFile::open(path), {}}).first;
    }
    KeptFile& kept = it->second;
    if (!kept.file) return {};
    if (auto found = kept.sizes.find(size); found != kept.sizes.end()) return found->second;
    // A resize drag makes a size per motion event; past a few dozen sizes everything is let go
    // and loaded again as needed.
    constexpr std::size_t kMaxSizes = 64;
    if (kept_sizes_ >= kMaxSizes) {
        for (auto& [k, f] : files_) f.sizes.clear();
        kept_sizes_ = 0;
    }
    ResolvedFont made{kept.file->at_size(size), 0};
    ++counters.font_sizes_made;
    if (made.font) made.serial = next_serial_++;
    kept.sizes.emplace(size, made);
    ++kept_sizes_;
    return made;
}

// One candidate: as a path relative to the working directory, then in each font folder in turn.
// Within a folder, every file of the candidate's name (any letter case) comes first and then the
// files of its Liberation twin, so a real Arial wins over the twin sitting in the same folder,
// while a twin in an earlier folder wins over an Arial in a later one. A file that does not load
// is passed over and the search goes on.
ResolvedFont Kit::load_candidate(const std::string& candidate, int size) {
    if (ResolvedFont f = load(candidate, size); f.font) return f;
    const std::string key = ascii_lower(candidate);
    const auto& twins = liberation_twins();
    const auto twin = twins.find(key);
    for (const FolderIndex& folder : index().folders) {
        if (auto it = folder.find(key); it != folder.end())
            for (const fs::path& p : it->second)
                if (ResolvedFont f = load(p.string(), size); f.font) return f;
        if (twin == twins.end()) continue;
        if (auto it = folder.find(twin->second); it != folder.end())
            for (const fs::path& p : it->second)
                if (ResolvedFont f = load(p.string(), size); f.font) return f;
    }
    return {};
}

ResolvedFont Kit::font(int size, const std::string& name, bool bold, bool italic) {
    size = std::max(size, 1);  // every caller passes at least 1; never fail on a smaller size
    auto memo = resolved_.find({size, name, bold, italic});
    if (memo != resolved_.end()) return memo->second;
    ResolvedFont result;
    for (const std::string& candidate : font_candidates(name, bold, italic))
        if ((result = load_candidate(candidate, size)).font) break;
    if (!result.font) {
        if (!builtin_) builtin_ = Font::builtin_default();
        result = {builtin_, 0};
    }
    resolved_.emplace(std::tuple{size, name, bold, italic}, result);
    return result;
}

}  // namespace detail

std::shared_ptr<Font> get_font(int size, const std::string& name, bool bold, bool italic) {
    detail::Kit kit;
    return kit.font(size, name, bold, italic).font;
}

// ---- layout ----------------------------------------------------------------------------------

namespace {

struct MeasuredLine {
    std::u32string text;
    TextBox box;
    int w = 0, h = 0;
    int tw = 0;  // advance width, 0 for an empty line
};

struct TextPlan {
    std::shared_ptr<Font> font;
    std::vector<MeasuredLine> lines;
    int line_gap = 0;
    int line_h = 0, block_w = 0, block_h = 0;
    int layer_w() const { return block_w + 4; }
    int layer_h() const { return block_h + 4; }
};

// Everything render_text_layer and measure_text_layer share, so the base size can never drift
// from the drawn layer. Sizes are checked before anything is allocated.
std::optional<TextPlan> plan_text(const Record& rec, detail::Kit& kit) {
    const std::u32string text = utf8_to_u32(read_text(rec, "text", ""));
    if (std::all_of(text.begin(), text.end(), is_unicode_space)) return std::nullopt;
    // Far more than a tag can show at any size; a huge text would otherwise take seconds and
    // gigabytes to measure, even where it fits the layer limits.
    constexpr std::size_t kMaxChars = 100'000;
    if (text.size() > kMaxChars)
        throw Error("Der Text ist zu lang: " + std::to_string(text.size()) + " Zeichen (höchstens " +
                    std::to_string(kMaxChars) + ").");

    const std::int64_t size = std::max<std::int64_t>(1, read_field(rec, fields::FONT_SIZE));
    const std::int64_t gap = std::max<std::int64_t>(0, read_field(rec, fields::LINE_GAP));
    if (size > MAX_FONT_PIXEL_SIZE) throw Error("Schriftgröße " + std::to_string(size) + " ist zu groß.");

    const std::string font_name = read_text(rec, "font_name", "Arial");
    const bool bold = read_flag(rec, "bold", false), italic = read_flag(rec, "italic", false);
    // 0 or missing: the text takes the width it needs at font_size.
    const std::int64_t fit_width = std::max<std::int64_t>(0, read_field(rec, fields::FIT_WIDTH));
    const std::vector<std::u32string> lines = split_lines(text);

    TextPlan plan;
    long long line_h = 1, block_w = 1;
    const auto measure_at = [&](int at) {
        plan.font = kit.font(at, font_name, bold, italic).font;
        plan.lines.clear();
        plan.lines.reserve(lines.size());
        line_h = 1;
        block_w = 1;
        for (const std::u32string& line : lines) {
            MeasuredLine m;
            m.text = line;
            // An empty line is measured as one space so it still gets its height and width rules.
            const Font::LineMetrics metrics = plan.font->measure_line(line.empty() ? std::u32string_view(U" ") : line);
            m.box = metrics.box;
            m.w = m.box.right - m.box.left;
            m.h = m.box.bottom - m.box.top;
            m.tw = line.empty() ? 0 : metrics.advance;
            line_h = std::max<long long>(line_h, m.h);
            block_w = std::max<long long>(block_w, m.w);
            plan.lines.push_back(std::move(m));
        }
    };
    // The largest size from font_size down to the smallest legible one at which the widest line
    // fits; a text too wide even then stays at that smallest size and keeps its own width.
    constexpr std::int64_t kMinFitSize = fields::FIT_SMALLEST_SIZE;
    std::int64_t at = size;
    measure_at(static_cast<int>(at));
    while (fit_width > 0 && block_w > fit_width && at > kMinFitSize) {
        // Widths grow about in proportion to the size: far too wide, the search skips the sizes
        // that cannot fit (with a wide margin for hinting) instead of measuring each of them.
        std::int64_t next = at - 1;
        const std::int64_t guess = at * fit_width / block_w;
        if (guess + guess / 10 + 3 < next) next = guess + guess / 10 + 3;
        at = std::max(next, kMinFitSize);
        measure_at(static_cast<int>(at));
    }
    // The lines are aligned within the fit width.
    if (fit_width > 0) block_w = std::max<long long>(block_w, std::min<std::int64_t>(fit_width, MAX_IMAGE_SIDE));
    const long long n = static_cast<long long>(plan.lines.size());
    // Gaps only count between lines; a single line fits whatever the gap says.
    if (n > 1 && gap > MAX_IMAGE_SIDE) throw Error("Zeilenabstand " + std::to_string(gap) + " ist zu groß.");
    const long long block_h = line_h * n + gap * (n - 1);
    const long long w = block_w + 4, h = block_h + 4;
    if (w > MAX_IMAGE_SIDE || h > MAX_IMAGE_SIDE || w * h > MAX_IMAGE_PIXELS)
        throw Error("Der Text ist zu groß: bei Schriftgröße " + std::to_string(at) + " wäre er " + std::to_string(w) +
                    " × " + std::to_string(h) + " Pixel groß.");
    plan.line_gap = static_cast<int>(gap);
    plan.line_h = static_cast<int>(line_h);
    plan.block_w = static_cast<int>(block_w);
    plan.block_h = static_cast<int>(block_h);
    return plan;
}

}  // namespace

std::vector<std::u32string> split_lines(const std::u32string& text) {
    std::vector<std::u32string> lines;
    std::u32string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (!is_line_break(c)) {
            current.push_back(c);
            continue;
        }
        if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;  // CR LF is one break
        lines.push_back(std::move(current));
        current.clear();
    }
    // A final break starts no further line; an empty text has no lines at all.
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

namespace detail {

std::optional<Image> flat_text(const Record& rec, Kit& kit) {
    std::optional<TextPlan> plan = plan_text(rec, kit);
    if (!plan) return std::nullopt;

    const ColourMode background = read_colour_mode(rec, "background_mode", ColourMode::transparent);
    const Align align = read_align(rec);
    // Any ink mode but white draws black.
    const Rgba ink =
        read_colour_mode(rec, "text_color_mode", ColourMode::black) == ColourMode::white ? OPAQUE_WHITE : OPAQUE_BLACK;
    const bool underline = read_flag(rec, "underline", false);
    const bool strike = read_flag(rec, "strike", false);

    kit.charge(static_cast<std::uint64_t>(plan->layer_w()) * static_cast<std::uint64_t>(plan->layer_h()));
    // Transparent white where nothing is drawn; white and black fill the whole layer.
    Image layer(plan->layer_w(), plan->layer_h(), PixelFormat::RGBA, TRANSPARENT_WHITE);
    if (is_opaque_mode(background)) layer.fill(mode_colour(background));

    int y_cur = 2;
    for (const MeasuredLine& line : plan->lines) {
        int x_draw = 2;
        if (align == Align::centre) x_draw = 2 + static_cast<int>(floor_div(plan->block_w - line.w, 2));
        else if (align == Align::right) x_draw = 2 + (plan->block_w - line.w);
        // The line's own box top lands on y_cur; ink left of the pen start goes into the margin.
        if (!line.text.empty()) plan->font->draw(layer, x_draw, y_cur - line.box.top, line.text, ink);
        if (underline) {
            const int u = y_cur + line.h + 1;
            fill_rect(layer, x_draw, u, x_draw + line.tw, u, ink);
        }
        if (strike) {
            const int s = y_cur + plan->line_h / 2;
            fill_rect(layer, x_draw, s, x_draw + line.tw, s, ink);
        }
        y_cur += plan->line_h + plan->line_gap;
    }
    return layer;
}

std::optional<std::pair<int, int>> measure_text(const Record& rec, Kit& kit) {
    std::optional<TextPlan> plan = plan_text(rec, kit);
    if (!plan) return std::nullopt;
    return std::pair<int, int>{plan->layer_w(), plan->layer_h()};
}

}  // namespace detail

std::optional<Image> render_text_layer(const Record& rec) {
    detail::Kit kit;
    return detail::flat_text(rec, kit);
}

std::optional<std::pair<int, int>> measure_text_layer(const Record& rec) {
    detail::Kit kit;
    return detail::measure_text(rec, kit);
}

}  // namespace vellora
