#pragma once
// The layout file commands of the toolbar: new, open, save, export as PNG, and adding a picture
// from a file. They ask their questions, read or write the files and hand the result to the core
// through its public operations; the core itself never opens a dialog for them.
#include <optional>
#include <string>

#include "editor/dialogs.h"

namespace vellora {

class Editor;

class LayoutFiles {
public:
    // The core and the dialogs outlive this object.
    LayoutFiles(Editor& core, Dialogs& dialogs) : core_(core), dialogs_(dialogs) {}

    // "Neu": asks before a layout with objects is dropped.
    void new_layout();
    // "Laden": asks before a layout with objects is replaced, then the file dialog.
    void load_layout();
    // A layout loaded like load_layout, without the question and the dialog; a failure shows the
    // load error and keeps the layout.
    void load_layout_from(const std::string& path);
    // The layout named on the command line: loaded as above, and the history starts there.
    void open_layout_at_start(const std::string& path);
    // True when the layout was written (false: nothing to save, cancelled, or failed).
    bool save_layout();
    // "Exportieren": the layout as the tag shows it (with a table, the current row) into a PNG.
    void export_image();
    // "Bild": a picture file as a new object; one the preview cannot show is not kept.
    void load_image();

    // The keys. Ctrl+S saves into the layout's file when it has one (opened or saved before),
    // else asks as the save button does; Ctrl+Shift+S always asks. Ctrl+O, Ctrl+N and a layout
    // dropped onto the window first ask what closing would ask when the layout changed.
    bool save_in_place();
    bool save_as() { return save_layout(); }
    void open_with_key();
    void new_with_key();
    void open_dropped(const std::string& path);
    // The layout's file, once it was opened or saved; none for a new layout.
    const std::optional<std::string>& file_path() const { return path_; }

private:
    // Changed since it was opened or saved: "Änderungen speichern?" with save, discard and
    // cancel; true when the layout may go.
    bool settle_changes(const std::string& title);
    // Writes the layout; false (and the error shown) when it failed.
    bool write_to(const std::string& path);
    // The layout's file from now on, told to the core as well (a series export keeps off it).
    void set_path(std::optional<std::string> path);

    Editor& core_;
    Dialogs& dialogs_;
    std::optional<std::string> path_;
};

}  // namespace vellora
