// The editor core's commands on several objects at once, the selection frame, snapping, the
// clipboard, dropped pictures and the tag view. The single-object commands of editor.cpp hand
// over to these when more than one object is selected.
#include <algorithm>
#include <filesystem>

#include "common/error.h"
#include "editor/editor.h"
#include "editor/tag_view.h"

namespace vellora {

namespace {

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// What is an object's own content rather than a property: typed into the primary, it stays the
// primary's, so that fixing one text of a selection never rewrites the others.
bool own_content(const std::string& key) {
    return key == "id" || key == "x" || key == "y" || key == "text" || key == "content" || key == "image_src" ||
           key == "image_name";
}

// The steps' selections are kept for at most this many states (the history keeps fewer).
constexpr std::size_t KEPT_STEP_SELECTIONS = 4 * History::MAX_STEPS;

}  // namespace

// --- the selection ---------------------------------------------------------------------------

std::vector<std::string> Editor::selected_ids() const {
    if (!doc_.get_object(doc_.selected_object_id)) return {};
    const std::string& primary = *doc_.selected_object_id;
    if (!contains(selection_, primary)) return {primary};
    std::vector<std::string> ids = in_stacking_order(doc_, selection_);
    if (!contains(ids, primary)) ids.insert(ids.begin(), primary);
    return ids;
}

void Editor::select_objects(const std::vector<std::string>& ids, const std::optional<std::string>& primary) {
    before_selection_change();
    const NoticeScope notice(*this);
    checkpoint_pending();
    history_.close_merge();
    selection_ = in_stacking_order(doc_, ids);
    if (selection_.empty()) doc_.selected_object_id.reset();
    else doc_.selected_object_id = primary && contains(selection_, *primary) ? *primary : selection_.front();
    step_selection_ = doc_.selected_object_id;
    step_ids_ = selected_ids();
    show_panel_for_selection(true);
    refresh();
}

void Editor::on_select_all_key() {
    if (view_.text_input_has_focus()) return;
    select_objects(doc_.object_order, doc_.selected_object_id);
}

void Editor::note_step_selection() {
    step_selections_[history_.serial()] = {step_ids_, selected_ids()};
    while (step_selections_.size() > KEPT_STEP_SELECTIONS) step_selections_.erase(step_selections_.begin());
}

void Editor::restore_step_selection(std::uint64_t serial_before, bool forward) {
    // Undo gives back the selection before the step undone, redo the one after the step redone;
    // the history itself knows the primary.
    const auto it = step_selections_.find(forward ? history_.serial() : serial_before);
    selection_.clear();
    if (it == step_selections_.end()) return;
    const std::vector<std::string>& ids = forward ? it->second.second : it->second.first;
    if (!doc_.selected_object_id || !contains(ids, *doc_.selected_object_id)) return;
    selection_ = in_stacking_order(doc_, ids);
}

bool Editor::act_on_several(const std::function<bool(Document&, const std::vector<std::string>&)>& body) {
    const std::vector<std::string> ids = selected_ids();
    if (ids.size() < 2) return false;
    change([&](Document& d) {
        try {
            return body(d, ids);
        } catch (const Error&) {
            // A position from a file that cannot be read: nothing changes (the operations build
            // everything before they write).
            return false;
        }
    });
    return true;
}

void Editor::align_several(AlignTo to) {
    const std::vector<std::string> ids = selected_ids();
    const auto frame = common_frame(rendered_bboxes_, ids);
    if (!frame) return;
    act_on_several([&](Document& d, const std::vector<std::string>& chosen) {
        return align_objects(d, rendered_bboxes_, chosen, *frame, to);
    });
}

void Editor::follow_primary(ObjectKind kind, const Record& before, const Record& after) {
    const std::vector<std::string> ids = selected_ids();
    if (ids.size() < 2) return;
    // What the change wrote: the keys whose value is new, and those it removed.
    std::vector<std::string> written, removed;
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (own_content(it.key())) continue;
        const auto was = before.find(it.key());
        if (was == before.end() || *was != it.value()) written.push_back(it.key());
    }
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!own_content(it.key()) && !after.contains(it.key())) removed.push_back(it.key());
    if (written.empty() && removed.empty()) return;
    const std::string primary = read_text(after, "id", "");
    for (const std::string& id : ids) {
        if (id == primary) continue;
        Record* other = doc_.get_object(id);
        if (!other || kind_of(other) != kind) continue;
        for (const std::string& key : written) (*other)[key] = after[key];
        for (const std::string& key : removed) other->erase(key);
    }
}

// --- pointer -----------------------------------------------------------------------------------

void Editor::press(double px, double py, PointerKeys keys) {
    // What came before the press (a drag without its release) is a step of its own.
    checkpoint_pending();
    history_.close_merge();
    group_.reset();
    resize_targets_.reset();
    band_start_.reset();
    clicked_member_.reset();
    moved_ = false;
    marks_.guides.clear();
    marks_.band.reset();

    const std::vector<std::string> ids = selected_ids();
    // Handles exist only while one object is selected.
    if (!keys.shift && ids.size() <= 1 &&
        drag_.press_handle(render_, doc_, *shown_document(), rendered_bboxes_, px, py)) {
        if (drag_.mode() == DragMode::resize) resize_targets_.emplace(boxes_except(rendered_bboxes_, ids));
        return;
    }

    const int dx = preview_to_display_x(px);
    const int dy = preview_to_display_y(py);
    const auto hit = DragController::hit_object(doc_, rendered_bboxes_, dx, dy);
    if (!hit) {
        // A selection frame from here; the release decides (a plain click clears the selection).
        drag_.end();
        band_start_ = std::pair{dx, dy};
        band_adds_ = keys.shift;
        return;
    }
    // Copies: filling the panel and moving the focus can apply an entry, whose refresh replaces
    // the boxes under our feet.
    const std::string id = *hit;
    const BBox box = rendered_bboxes_.at(id);
    const bool member = contains(ids, id);
    if (keys.shift) {
        // In or out of the selection; the object clicked last is the primary.
        drag_.end();
        std::vector<std::string> next = ids;
        std::optional<std::string> primary = id;
        if (member) {
            std::erase(next, id);
            primary = doc_.selected_object_id != id ? doc_.selected_object_id : std::nullopt;
        } else {
            next.push_back(id);
        }
        select_objects(next, primary);
        note_focus();
        return;
    }
    std::vector<std::string> moving{id};
    if (member && ids.size() > 1) {
        // A drag moves them all; a click without a move selects this one alone (on release).
        moving = ids;
        clicked_member_ = id;
        selection_ = ids;
    } else {
        selection_.clear();
    }
    doc_.selected_object_id = id;
    show_panel_for_selection(false);
    // The shortcuts act on the selection; what was typed for the object before is applied already.
    note_focus();
    // The drag's step begins with the objects selected.
    checkpoint_pending();
    drag_.begin_move(id, box, dx, dy);
    group_.emplace(doc_, rendered_bboxes_, moving, dx, dy);
    update_preview();
}

void Editor::release_band() {
    if (clicked_member_) {
        const std::string id = *clicked_member_;
        clicked_member_.reset();
        if (!moved_) select_objects({id}, id);
    }
    if (!band_start_) {
        if (!marks_.guides.empty()) {
            marks_.guides.clear();
            note_preview();
        }
        return;
    }
    const std::optional<BBox> band = marks_.band;
    band_start_.reset();
    marks_.band.reset();
    if (!band) {
        // A click on empty canvas: the selection goes (Shift keeps it).
        if (band_adds_) note_preview();
        else select_objects({});
        return;
    }
    const std::vector<std::string> touched = objects_touching(doc_, rendered_bboxes_, *band);
    if (!band_adds_) {
        select_objects(touched, touched.empty() ? std::nullopt : std::optional<std::string>(touched.front()));
        return;
    }
    std::vector<std::string> all = selected_ids();
    all.insert(all.end(), touched.begin(), touched.end());
    const std::optional<std::string> primary =
        doc_.selected_object_id ? doc_.selected_object_id
                                : (touched.empty() ? std::nullopt : std::optional<std::string>(touched.front()));
    select_objects(all, primary);
}

void Editor::compute_marks(const Document& shown) {
    marks_.frames.clear();
    const std::vector<std::string> ids = selected_ids();
    if (ids.size() < 2) return;
    for (const std::string& id : ids) {
        const auto box = rendered_bboxes_.find(id);
        if (box == rendered_bboxes_.end()) continue;
        if (const auto g = selection_geometry(render_, shown.get_object(id), box->second))
            marks_.frames.push_back(g->corners_preview);
    }
}

// --- clipboard and drops -----------------------------------------------------------------------

std::optional<CopiedObjects> Editor::copy_selection() {
    if (view_.text_input_has_focus()) return std::nullopt;
    const std::vector<std::string> ids = selected_ids();
    if (ids.empty()) return std::nullopt;
    try {
        return copy_objects(doc_, ids);
    } catch (const std::exception& e) {
        // A picture given by a file that has gone since.
        dialogs_.show_error("Fehler", "Kopieren fehlgeschlagen: " + error_text(e));
        return std::nullopt;
    }
}

std::optional<CopiedObjects> Editor::cut_selection() {
    auto copied = copy_selection();
    if (!copied) return std::nullopt;
    const std::vector<std::string> ids = selected_ids();
    change([&](Document& d) {
        delete_objects(d, ids);
        selection_.clear();
        show_panel_for_selection(true);
        return true;
    });
    return copied;
}

void Editor::on_paste_key(const ClipboardOffer& offer) {
    if (view_.text_input_has_focus()) return;
    paste(offer);
}

void Editor::paste(const ClipboardOffer& offer) {
    std::vector<Record> records;
    try {
        records = paste_records(offer, doc_, &render_);
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", error_text(e));
        return;
    }
    if (records.empty()) return;
    std::vector<std::string> ids;
    for (const Record& r : records) ids.push_back(r["id"].get<std::string>());
    const std::optional<std::string> previous = doc_.selected_object_id;
    const std::vector<std::string> previous_ids = selected_ids();
    std::exception_ptr error;
    before_selection_change();
    change([&](Document& d) {
        // Front-most first: added from the back so that the first ends on top.
        for (auto it = records.rbegin(); it != records.rend(); ++it) d.add(std::move(*it));
        d.selected_object_id = ids.front();
        selection_ = ids;
        try {
            check_drawable();
        } catch (...) {
            // What the preview cannot show (a layout too large to compose) is not kept.
            delete_objects(d, ids);
            d.selected_object_id = previous;
            selection_ = previous_ids;
            error = std::current_exception();
            return false;
        }
        show_panel_for_selection(false);
        note_focus();
        return true;
    });
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            dialogs_.show_error("Fehler", "Einfügen fehlgeschlagen: " + error_text(e));
        }
    }
}

void Editor::drop_picture_file(const std::string& path, double px, double py) {
    try {
        const std::pair<int, int> centre{preview_to_display_x(px), preview_to_display_y(py)};
        add_shown_object(picture_record_from_bytes(read_image_file_bytes(path),
                                                   std::filesystem::path(path).filename().string(), centre, &render_));
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", "Bild konnte nicht geladen werden: " + error_text(e));
    }
}

// --- tag view ----------------------------------------------------------------------------------

void Editor::set_tag_view(bool on) {
    if (tag_view_ == on) return;
    tag_view_ = on;
    refresh();
}

}  // namespace vellora
