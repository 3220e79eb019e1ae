#pragma once
// The layout file commands of the toolbar: new, open, save, export as PNG, and adding a picture
// from a file. They ask their questions, read or write the files and hand the result to the core
// through its public operations; the core itself never opens a dialog for them.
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

private:
    Editor& core_;
    Dialogs& dialogs_;
};

}  // namespace vellora
