/*
 * Carries out the file commands of the editor: new, load, save, export and adding a picture, with
 * the questions and error messages around them. Loading goes through load_layout_from() and saving
 * through write_to(); both record the path and mark the document as saved only after the file
 * operation succeeded. Commands that would replace the document ask first, either whenever it has
 * objects or, through settle_changes(), only when it has unsaved changes. Exceptions from reading
 * and writing files are caught here and shown as a dialog.
 */
#include "editor/layout_files.h"

#include "common/error.h"
#include "editor/editor.h"
#include "file/layout_file.h"

namespace vellora {

namespace {

const std::vector<FileFilter> IMAGE_FILTERS{{"Bilder", "*.png;*.jpg;*.jpeg;*.bmp;*.gif"}, {"Alle Dateien", "*.*"}};
const std::vector<FileFilter> SAVE_LAYOUT_FILTERS{
    {"Vellora Layout", "*.vellora"}, {"JSON", "*.json"}, {"Alle Dateien", "*.*"}};
const std::vector<FileFilter> LOAD_LAYOUT_FILTERS{{"Vellora Layout", "*.vellora;*.json"}, {"Alle Dateien", "*.*"}};
const std::vector<FileFilter> EXPORT_FILTERS{{"PNG", "*.png"}, {"Alle Dateien", "*.*"}};

}  // namespace

// Asks whenever there are objects, even if they are saved; an empty document is cleared without a
// question.
void LayoutFiles::new_layout() {
    if (!core_.document().objects.empty() && !dialogs_.ask_yes_no("Neu", "Aktuelles Layout wirklich verwerfen?"))
        return;
    core_.clear_document();
    // Without a path, the next save_in_place() asks for a file instead of overwriting the previous
    // layout.
    set_path(std::nullopt);
}

void LayoutFiles::load_layout() {
    if (!core_.document().objects.empty() &&
        !dialogs_.ask_yes_no("Laden", "Aktuelles Layout durch geladenes Layout ersetzen?"))
        return;
    const auto path = dialogs_.open_file(FileKind::layout, "Layout laden", LOAD_LAYOUT_FILTERS);
    if (!path) return;
    load_layout_from(*path);
}

void LayoutFiles::load_layout_from(const std::string& path) {
    try {
        // Read and checked as a whole first: a file that fails leaves the current layout. The
        // pictures the check decodes are kept for the first refresh, which then decodes none.
        core_.replace_document(load_layout_file(path, core_.render_context()));
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", "Layout konnte nicht geladen werden: " + error_text(e));
        // Leaves before the path is set, so a later save in place still goes to the file of the
        // layout that stayed open.
        return;
    }
    // Unchanged since it was loaded.
    core_.mark_saved();
    set_path(path);
}

void LayoutFiles::open_layout_at_start(const std::string& path) {
    load_layout_from(path);
    // Runs after a failed load too, since load_layout_from() handles its errors itself; the
    // history then starts from the document as it stands.
    core_.start_history();
}

// Returns true only once the file is written. An empty document, a cancelled dialog and a failed
// write all give false, which makes settle_changes() stop the command that asked.
bool LayoutFiles::save_layout() {
    if (core_.document().objects.empty()) {
        dialogs_.show_info("Speichern", "Keine Objekte vorhanden.");
        return false;
    }
    const auto path = dialogs_.save_file(FileKind::layout, "Layout speichern", "vellora", SAVE_LAYOUT_FILTERS, "");
    if (!path) return false;
    return write_to(*path);
}

bool LayoutFiles::write_to(const std::string& path) {
    try {
        save_layout_file(core_.document(), path);
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", "Layout konnte nicht gespeichert werden: " + error_text(e));
        return false;
    }
    // Reached only after a complete write; a failed one leaves the changes counted as unsaved.
    core_.mark_saved();
    set_path(path);
    return true;
}

void LayoutFiles::set_path(std::optional<std::string> path) {
    // Copied before the move in the next line, which may leave the parameter empty.
    path_ = path;
    core_.set_layout_file(std::move(path));
}

bool LayoutFiles::save_in_place() {
    // Falls back to the dialog when no file is known yet; with no objects, save_layout() shows its
    // message and the existing file is not overwritten.
    if (!path_ || core_.document().objects.empty()) return save_layout();
    return write_to(*path_);
}

// True means the caller may replace the document. Choosing to save gives true only if the save
// succeeded, so a failed write does not cost the user the changes.
bool LayoutFiles::settle_changes(const std::string& title) {
    if (!core_.has_unsaved_changes()) return true;
    switch (dialogs_.ask_save_discard_cancel(title, "Änderungen speichern?")) {
        case Dialogs::SaveChoice::save: return save_in_place();
        case Dialogs::SaveChoice::discard: return true;
        case Dialogs::SaveChoice::cancel: return false;
    }
    return false;
}

// The changes are settled before a file is chosen. Cancelling the file dialog after choosing to
// discard still leaves the document as it was, since nothing is replaced until a file loads.
void LayoutFiles::open_with_key() {
    if (!settle_changes("Laden")) return;
    const auto path = dialogs_.open_file(FileKind::layout, "Layout laden", LOAD_LAYOUT_FILTERS);
    if (path) load_layout_from(*path);
}

void LayoutFiles::new_with_key() {
    if (!settle_changes("Neu")) return;
    core_.clear_document();
    set_path(std::nullopt);
}

void LayoutFiles::open_dropped(const std::string& path) {
    if (!settle_changes("Laden")) return;
    load_layout_from(path);
}

void LayoutFiles::export_image() {
    try {
        // Composed before the dialog, so a renderer's error comes before any question.
        const Image picture = core_.compose_for_tag();
        const auto path =
            dialogs_.save_file(FileKind::export_image, "Bild exportieren", "png", EXPORT_FILTERS, "tag-export.png");
        // A cancelled export writes nothing. An export never touches the layout's path or its
        // saved state.
        if (!path) return;
        const Bytes png = encode_png(to_rgb(picture));
        // The length is passed explicitly because PNG data contains zero bytes, which would
        // otherwise end the text early.
        write_file_atomically(*path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", "Export Fehler: " + error_text(e));
    }
}

void LayoutFiles::load_image() {
    const auto path = dialogs_.open_file(FileKind::picture, "Bild auswählen", IMAGE_FILTERS);
    if (!path) return;
    try {
        // The whole picture is decoded, not only its header, so that a damaged file or one
        // beyond the size limits is refused here instead of breaking every later refresh.
        const Image picture = decode_image_file(*path);
        // Only the path and the size in pixels go into the new record; the decoded picture is
        // dropped at the end of the block.
        core_.add_shown_object(make_image_record(*path, picture.width(), picture.height()));
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", "Bild konnte nicht geladen werden: " + error_text(e));
    }
}

}  // namespace vellora
