#pragma once
// The editor without widgets: the document with its selection, the drag state machine of the
// preview, the preview refresh with its overlay geometry, and every command of the window and of
// the property panels. The layout file commands (editor/layout_files.h) and the readers with the
// single send (editor/tag_sender.h) are classes of their own over this one. The Qt window is a
// thin view: it paints what the core computed and forwards events and entry texts.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch.h"
#include "common/display.h"
#include "document/barcode_filter.h"
#include "document/document.h"
#include "document/field_table.h"
#include "document/record.h"
#include "editor/clipboard.h"
#include "editor/dialogs.h"
#include "editor/drag.h"
#include "editor/history.h"
#include "editor/selection.h"
#include "editor/snap.h"
#include "raster/image.h"
#include "render/context.h"
#include "render/render.h"
#include "table/table.h"

namespace vellora {

// The property panels of the editor area.
enum class Panel { none, text, rect, image, qr, barcode };

// The selection overlay as the preview paints it, in preview coordinates, all in "#2873B5":
// frame through the corners (2 px), 10 x 10 squares on the corners, a 2 px line from the middle
// of the top edge to the rotate handle, a filled circle of radius 5 on it.
struct Overlay {
    std::array<PointF, 4> corners;  // tl, tr, br, bl
    std::array<PointF, 4> handles;  // where the squares are: the corners, pulled onto the preview
    PointF top_middle;  // the middle of the edge the rotate handle stands beyond (top, or bottom when mirrored)
    PointF rotate;
};

// What one command changed, as the view hears it: once, after the command's step is recorded
// (and the preview refreshed), never while the document is being changed.
struct EditorChange {
    // The editor area: as it is, cleared (every panel hidden, the text box emptied, the area
    // hidden), or showing exactly `panel` (the area shown if it was hidden).
    enum class Area { keep, clear, show };
    Area area = Area::keep;
    Panel panel = Panel::none;
    // The panel whose controls now show the selected record's values, running none of their
    // commands: after the panel is shown for another selection, a number step or entry, a scan.
    std::optional<Panel> fill{};
    // The selected record of this panel's kind was written by a panel command: what shows the
    // record besides the inputs follows (the style buttons and the family menu's font, the
    // barcode hint, the dither mode's name). An input is only rewritten where the command
    // changed what was typed (the barcode filter), with its cursor kept; the text box and the
    // number entries keep what they show.
    std::optional<Panel> record{};
    bool focus = false;    // keyboard focus to the main window (the shortcuts then act on the selection)
    bool preview = false;  // the preview picture or overlay changed: repaint (the row's hints follow)
    bool series = false;   // the attached table or its current row changed: the series card follows
    // Folds a later change of the same command into this one.
    void add(const EditorChange& later);
    bool empty() const { return area == Area::keep && !fill && !record && !focus && !preview && !series; }
};

// What the core needs from the window around it. The widgets implement it; tests record.
class EditorView {
public:
    virtual ~EditorView() = default;
    // One command's change (see EditorChange). The view may call the core from here: the step is
    // over.
    virtual void changed(const EditorChange& change) = 0;
    // Text typed into an entry and not yet applied (a number entry applies on Return and focus
    // loss) goes to the record it was typed for: the core calls this before the selection
    // changes, so that nothing typed for one object lands in another, and nothing re-enters the
    // core while it changes the document.
    virtual void apply_pending_input() {}
    // True while an entry, the text box or the reader list holds the keyboard focus.
    virtual bool text_input_has_focus() const = 0;
    virtual void set_title(const std::string& title) = 0;
};

// A view that does nothing (command line, benchmarks).
class NullEditorView : public EditorView {
public:
    void changed(const EditorChange&) override {}
    bool text_input_has_focus() const override { return false; }
    void set_title(const std::string&) override {}
};

// --- pure rules of the panels ---------------------------------------------------------------
// An entry's text as an integer: blanks around, an optional sign, decimal digits; else none.
std::optional<std::int64_t> parse_entry_integer(std::string_view text);
// "{n} fehlend" for an EAN record missing digits, else empty (also for no record).
std::string barcode_missing_hint(const Record* rec);
// Which panel shows a record of this kind (text and unknown kinds: text).
Panel panel_for_kind(ObjectKind kind);

// "Alle exportieren…" of the attached table: copies of the layout and the table with the
// options, so the run can go on a worker thread while the window shows its progress.
struct SeriesExportJob {
    Document doc;
    Table table;
    BatchOptions options;
    // One file per row, with a render context of its own (the preview's stays with the window).
    BatchResult run(const BatchProgress& progress = {}, const std::atomic<bool>* cancel = nullptr) const;
};

// The document as the preview draws it: the document itself, or, while the current row of a
// series fills a field, one copy with those records filled in. In the first case it refers to
// the document, so it is used before the next change and never kept.
class ShownDocument {
public:
    explicit ShownDocument(const Document& doc) : doc_(&doc) {}
    explicit ShownDocument(Document&& filled) : filled_(std::move(filled)) {}
    const Document& operator*() const { return filled_ ? *filled_ : *doc_; }
    const Document* operator->() const { return &**this; }

private:
    std::optional<Document> filled_;
    const Document* doc_ = nullptr;
};

// One row filled into a copy of the document for a picture of it (the preview, the overview's
// thumbnails): a record that cannot be filled stays as its template, and so, with a context, does
// one whose filled value that context cannot draw; the row's findings say why. None when the row
// fills no record.
std::optional<Document> fill_for_picture(const Document& doc, const RowFill& fill, RenderContext* drawable_in);

// The editor core: the document with its selection and undo history, the preview with its drag
// state machine, and every command that edits the document (the window's, the panels', the
// pointer's), each one step. It is no view and holds no widget: the window draws what it computed
// and hears what changed through EditorView::changed, once per command. It opens no file itself
// and talks to no reader: LayoutFiles (the layout files) and TagSender (readers and the single
// send) do, through its public operations; the series dialog takes copies from it.
//
// Every write to the document goes through `change` (below), which is what makes undo, the
// refresh rule and the close question hold for every command.
//
// Adding a command: write it as a member that does its work inside `change`, for example
//
//     void Editor::picture_brighter() {
//         edit_selected(ObjectKind::image, [](Record& r) { r["brightness"] = ...; });
//     }
//
// or, for work on more than one record or on the order,
//
//     change([&](Document& d) { ...; return true; });
//
// The body only edits the document and returns whether the command did its work (false:
// nothing to show, no refresh). What it changed becomes one undo step (none when the document is
// as before), the layout counts as changed, the preview is refreshed, and then the view hears
// the change once. Inside a body, what the view should hear is noted (`note`), never told:
// `edit_selected` notes that the record changed, a command whose panel is refilled (a number
// step) notes the fill.
// Keys of fast repeated input (typing, arrow-key nudges) pass a merge key in ChangeOptions, so a
// run of them is one step until another command runs or `end_typing` is called. Commands never
// write `document()` around `change`, and never hold a Record* across it.
class Editor {
public:
    // The view and dialogs outlive the editor.
    Editor(EditorView& view, Dialogs& dialogs);
    ~Editor();

    // --- state, read-only ----------------------------------------------------------------------
    const Document& document() const { return doc_; }
    const BoxMap& rendered_bboxes() const { return rendered_bboxes_; }
    const RenderContext& render_context() const { return render_; }
    // The render caches, for work that renders the way the refresh does (they hold no layout
    // state: writing the document still goes through `change`).
    RenderContext& render_context() { return render_; }
    const Record* selected_record() const;
    const std::optional<std::string>& selected_id() const { return doc_.selected_object_id; }
    // The last refresh: the 380 x 165 RGB preview picture and the overlay of the selection.
    const Image& preview_image() const;
    const std::optional<Overlay>& overlay() const;
    // The camera the scan used last (remembered by the camera chooser).
    std::optional<int>& preferred_camera_index() { return preferred_camera_index_; }

    // --- the one path for changes ----------------------------------------------------------------
    struct ChangeOptions {
        std::string merge;    // same key as the open step: folded into it
        bool refresh = true;  // refresh the preview when the body did its work
    };
    // Runs `body` on the document, then records the step and refreshes (see the class comment).
    // Returns what the body returned. Errors of the body propagate after the step is recorded.
    bool change(const std::function<bool(Document&)>& body, const ChangeOptions& options);
    bool change(const std::function<bool(Document&)>& body) { return change(body, ChangeOptions{}); }
    // Selects an object (or none) as a click in the preview would, without a drag: the panel of
    // its kind, a refresh. A selection alone is no undo step.
    void select_object(const std::optional<std::string>& id);

    // --- undo ------------------------------------------------------------------------------------
    // The buttons: a step back or forward, its selection restored, the panel refilled.
    void undo();
    void redo();
    // Ctrl+Z, Ctrl+Y / Ctrl+Shift+Z: nothing while an entry or the text box has the focus (the
    // field's own undo has the keys then).
    void on_undo_key();
    void on_redo_key();
    bool can_undo() const { return history_.can_undo(); }
    bool can_redo() const { return history_.can_redo(); }
    const History& history() const { return history_; }
    // Typing into a field ends its step here (the field lost the focus).
    void end_typing();
    // Whether closing would lose work: the layout would save differently from how it was
    // started, saved or loaded, however it got there (an empty layout loses nothing).
    bool has_unsaved_changes() const;

    // --- preview and direct manipulation (preview coordinates) -----------------------------
    // Compose, record the boxes, scale to the preview, compute the overlay. A failing renderer
    // leaves picture, overlay and boxes as they were and throws. The commands below never throw:
    // those with a message of their own (load_image, the file commands, send) show the error,
    // all others end quietly and the window goes on.
    void update_preview();
    std::optional<SelectionGeometry> get_selection_geometry_for(const Record* rec, const std::optional<BBox>& bbox);
    std::optional<SelectionGeometry> get_selection_geometry(const std::string& id);
    std::optional<Handle> get_preview_handle_hit(double px, double py);
    // The pointer handlers swallow renderer errors (the program goes on, no message). A drag,
    // from press to release, is one undo step.
    void on_preview_down(double px, double py);
    void on_preview_double(double px, double py);
    void on_preview_drag(double px, double py);
    void on_preview_up();

    DragMode drag_mode() const { return drag_.mode(); }
    std::optional<Handle> active_handle() const { return drag_.handle(); }
    const std::optional<std::string>& dragging_object_id() const { return drag_.dragging_id(); }

    // --- object commands --------------------------------------------------------------------
    void add_textfield();
    void add_rectangle_object();
    void add_qr_object();
    void add_barcode_object();
    // Adds a record front-most and selected, as the add commands do.
    void add_object(Record record);
    // Adds as add_object, but a record the preview cannot show is not kept: the error of the
    // refresh propagates and the layout and the editor area are as before.
    void add_shown_object(Record record);
    void on_duplicate_key();
    void delete_selected_object();
    void on_delete_key();
    void on_escape_key();
    void align_selected_left();
    void align_selected_right();
    void align_selected_top();
    void align_selected_bottom();
    void common_center_horizontal();
    void common_center_vertical();
    void common_nudge(int dx, int dy);
    // An arrow key: the nudge, 10 pixels with Shift; nothing while an entry, the text box or the
    // reader list has the focus (the key is theirs then). One undo step per key press.
    void on_arrow_key(int dx, int dy, bool shift);
    void bring_selected_to_front();
    void move_selected_forward();
    void move_selected_backward();
    void send_selected_to_back();
    // Shows and fills the panel of the selected record's kind, or clears the editor.
    void select_panel_for_selection();

    // --- several objects at once -------------------------------------------------------------
    // The selection is the primary object (`selected_id`, the last one clicked: its panel shows)
    // and the objects chosen with it. Moves, nudges, delete, duplicate, the layer commands,
    // align and the panel's changes act on all of them, each as one undo step that gives the
    // selection back; the handles show only while one object is selected.
    //
    // The selected objects in stacking order, the primary included; empty without a selection.
    std::vector<std::string> selected_ids() const;
    // Selects these objects (ids that name none are left out); the primary is `primary` when it
    // is among them, else the front-most. The panel follows. No undo step.
    void select_objects(const std::vector<std::string>& ids, const std::optional<std::string>& primary = {});
    // Ctrl+A: every object (nothing while an entry, the text box or the reader list has the focus).
    void on_select_all_key();
    // The pointer with the keys held: Shift+click adds an object to the selection or takes it out,
    // a drag from empty canvas draws a selection frame (the objects it touches are selected on
    // release, with Shift added), a click on empty canvas clears the selection; Alt moves and
    // resizes without snapping.
    struct PointerKeys {
        bool shift = false;
        bool alt = false;
    };
    void on_preview_down(double px, double py, PointerKeys keys);
    void on_preview_drag(double px, double py, PointerKeys keys);
    // What the overlay draws besides the handles, as of the last refresh or motion.
    struct SelectionMarks {
        std::vector<std::array<PointF, 4>> frames;  // a thin frame per selected object while several are (preview)
        std::vector<SnapGuide> guides;              // what a move or resize snapped to (display)
        std::optional<BBox> band;                   // the selection frame being drawn (display)
    };
    const SelectionMarks& selection_marks() const { return marks_; }

    // The clipboard. Copy and cut give what goes on it (none without a selection, or while an
    // entry, the text box or the reader list has the focus: the keys are theirs then); cut
    // removes the objects as one step. Paste adds what the clipboard offers, front-most and
    // selected, as one step; a refused offer shows its message.
    std::optional<CopiedObjects> copy_selection();
    std::optional<CopiedObjects> cut_selection();
    void paste(const ClipboardOffer& offer);
    void on_paste_key(const ClipboardOffer& offer);
    // A picture file dropped onto the preview: a picture object centred on the drop point
    // (preview coordinates), fitted into the display; a file that is no picture shows the
    // message of "Bild".
    void drop_picture_file(const std::string& path, double px, double py);

    // "Tag-Ansicht": the preview shows the display bitmap's black and white pixels.
    void set_tag_view(bool on);
    bool tag_view() const { return tag_view_; }

    // --- the panels: generic operations over the field table (document/field_table.h) ------------
    // Each writes the selected record when it is of the field's kind, else does nothing.
    // "-" / "+" of a number field: `delta` steps of the field's step, kept in its bounds; the
    // panel is refilled.
    void step_field(const NumberField& field, int delta);
    // A number entry applied (Return, focus loss): text that is no integer changes nothing; the
    // value is kept in the field's bounds and the panel refilled.
    void apply_field_entry(const NumberField& field, const std::string& entry_text);
    void toggle_flag(const FlagField& field);
    // The next name of the cycle (see ChoiceField).
    void cycle_choice(const ChoiceField& field);

    // --- the panels: what is not a field of the table -----------------------------------------
    void sync_free_text(const std::string& text_box_content);  // drops the box's final line break
    void change_font_family(const std::string& name);
    void set_free_align(Align align);
    // The picture mirrored left to right (horizontal) or top to bottom, stored as PNG.
    void flip_image(bool horizontal);
    void apply_qr_content(const std::string& entry_text);
    void apply_barcode_content(const std::string& entry_text);
    // Stores the type (`other` has no name and leaves the stored one) and applies the entry.
    void apply_barcode_type(BarcodeType type, const std::string& entry_text);

    // --- results of a camera scan -------------------------------------------------------------
    void apply_qr_scan(const std::string& text);
    // detected: the symbology the decoder reported; `other` keeps the record's type.
    void apply_barcode_scan(const std::string& text, BarcodeType detected);

    // --- the document as a whole (the layout file commands) ------------------------------------
    // An empty layout, as one step.
    void clear_document();
    // The document replaced by another (a loaded layout), as one step. It is composed first: one
    // that cannot be drawn throws and leaves the layout as it was.
    void replace_document(Document doc);
    // The layout as it stands is what its file holds now (saved or loaded).
    void mark_saved();
    // The history starts at the layout as it stands, which counts as saved.
    void start_history();
    // With a table, throws the error of a field the layout uses that no column provides.
    void check_table_fields() const;
    // The 296 x 128 picture the tag shows: with a table, the current row filled in (after the
    // field check above).
    Image compose_for_tag();

    // --- series: the layout filled from the rows of a table ---------------------------------------
    // The table is not part of the layout: attaching, closing and moving between rows change no
    // record, make no undo step and leave the layout unchanged for the close question. The
    // preview, the single send and the PNG export show the current row filled in; the panels and
    // the saved file keep the template.
    //
    // "Tabelle laden": the file dialog, then attach_table_from.
    void load_table();
    // Reads a table and attaches it at its first row. A table that cannot be read, or that lacks a
    // field the layout uses, shows its German error and changes nothing. True when attached.
    bool attach_table_from(const std::string& path);
    // The two halves of load_table for a window that reads on a worker: the file dialog, and
    // attaching what `read` gives (it returns the table read or throws the reader's error), with
    // the errors shown as attach_table_from shows them.
    std::optional<std::string> choose_table_file();
    bool attach_read_table(const std::function<Table()>& read);
    // Attaches a table read elsewhere, as above; throws vellora::Error instead of showing it.
    void attach_table(Table table);
    // "Tabelle schließen": the preview shows the template again.
    void close_table();
    const Table* table() const { return table_ ? &*table_ : nullptr; }
    // The current row, an index into table()->rows (shown to the user from 1).
    std::size_t current_row() const { return row_; }
    // Moves to a row (clamped to the table) and refreshes; nothing without a table.
    void set_current_row(std::size_t index);
    void next_row();
    void previous_row();
    // The jump entry: a row number from 1. Text that is no number of a row changes nothing;
    // true when it named a row.
    bool jump_to_row(const std::string& entry_text);
    // What does not fit in the current row (a barcode its value makes invalid, a text wider than
    // the display, a field that cannot be filled), as of the last refresh; empty without a table.
    const std::vector<RowHint>& row_hints() const { return row_hints_; }
    // The same as the row check's findings, for the current row's line on the series card.
    const std::vector<RowFinding>& row_findings() const { return row_findings_; }
    std::string row_hint_for(const std::optional<std::string>& id) const;
    // The layout as the preview, the handles and the drags show it: every record that uses
    // fields filled with the current row (one that cannot be filled, or whose filled value cannot
    // be drawn, stays as its template); the document itself when nothing is filled. The copy is
    // cheap: records share their pictures. The single send takes the filled records as they are.
    ShownDocument shown_document();
    // The job of "Alle exportieren…" into `folder` with the name pattern (fields as in a text);
    // none without a table. The folder is taken literally (braces in it are no fields).
    std::optional<SeriesExportJob> series_export_job(const std::string& folder, const std::string& name_pattern) const;
    // "Alle exportieren…": asks for the folder and the name pattern, hands the job to `run` (the
    // window runs it on a worker with a progress bar and a cancel button; tests right away) and
    // reports what was written, the rows that failed, or the error that stopped it before.
    using SeriesRunner = std::function<BatchResult(const SeriesExportJob& job)>;
    void export_all_rows(const SeriesRunner& run);
    // The file the layout was opened from or last saved to (LayoutFiles keeps it); none for a
    // new layout. "Alle exportieren…" never writes over it.
    void set_layout_file(std::optional<std::string> path) { layout_file_ = std::move(path); }
    // --- chosen rows and their check (checked_rows.cpp) ---
    // The entry "Zeilen" of the series card: the rows export and send use, "1-20, 25, 30-";
    // empty for every row. Another table starts with every row again.
    void set_row_choice(std::string text);
    const std::string& row_choice() const { return row_choice_; }
    // The chosen rows, numbers from 1; throws vellora::Error for an entry that names no rows.
    std::vector<std::size_t> chosen_rows() const;
    // Before a series starts: checks the rows and, when anything was found, asks with the
    // summary. The rows to go on with, or none when the user cancelled, when no row is left or
    // when the entry is wrong (that error is shown).
    // `more` are findings of the caller's own (the key column's) added to the check.
    std::optional<std::vector<std::size_t>> rows_after_check(const std::string& title,
                                                             const std::vector<std::size_t>& rows,
                                                             const std::vector<RowFinding>& more = {});
    std::optional<std::vector<std::size_t>> checked_chosen_rows(const std::string& title,
                                                                const std::vector<RowFinding>& more = {});
    // The key column of a series (the card's "Schlüssel"): a column name, empty for the default
    // rule. Another table starts with the default again.
    void set_key_choice(std::string column);
    const std::string& key_choice() const { return key_choice_; }
    // The key column's index in the table: the chosen one, else the default; 0 without a table.
    std::size_t key_col() const;
    // Counts the tables attached and closed, so the card can tell another table from a row move.
    std::uint64_t table_generation() const { return table_generation_; }
    // Its two halves for a window that runs the job on a worker: the questions (none when one was
    // cancelled, or without a table), and the report of what `result` gives (the job's result, or
    // the job's error rethrown).
    std::optional<SeriesExportJob> ask_series_export();
    void report_series_export(const std::function<BatchResult()>& result);

private:
    RowFill row_fill() const;
    // The current row filled in (fill_for_picture); `drawable_only` for a picture in the window,
    // not for the tag.
    ShownDocument filled_document(bool drawable_only);
    void series_moved();
    // Refresh after a command that has no message of its own: a failing renderer leaves the last
    // picture and is not reported (the commands never let an error escape into the event loop).
    void refresh();
    void press(double px, double py);
    Record* selected_record_mut();
    Record* selected_of_kind(ObjectKind kind);
    Record* selected_of_known_kind();
    // Show and fill the panel of the selected record's kind; clear the editor without a
    // selection. A kind no panel edits shows the text panel unfilled, or clears the editor.
    void show_panel_for_selection(bool unknown_kind_clears);
    // Writes the selected record of a kind; `change` returns false for "nothing done".
    template <typename Change>
    void edit_selected(ObjectKind kind, Change change, std::string merge = {});
    // Renders the record and places it by its box width and height, then refreshes; an object
    // that draws nothing stays where it is, without a refresh.
    template <typename Place>
    void place_by_box(bool known_kind_only, Place place);
    // Writes outstanding changes (a drag) as their own step.
    void checkpoint_pending();
    // What the view is to hear: folded into the command's change while one runs (a NoticeScope
    // is open), else told at once.
    void note(const EditorChange& change);
    void note_area(EditorChange::Area area, Panel panel = Panel::none);
    void note_fill(Panel panel);
    void note_focus();
    void note_preview();
    void note_record(Panel panel);
    void note_series();
    // Open while a command runs: the change it collects is told when the outermost one closes.
    class NoticeScope {
    public:
        explicit NoticeScope(Editor& editor);
        ~NoticeScope();
        NoticeScope(const NoticeScope&) = delete;
        NoticeScope& operator=(const NoticeScope&) = delete;

    private:
        Editor& editor_;
    };
    // Before the selection moves: what the view holds typed for the selected object is applied
    // to it (its own step), unless a command is already under way.
    void before_selection_change();
    // The preview can draw the document (with the current row filled in); throws if not.
    void check_drawable();
    void step_history(bool forward);
    // Several objects at once (editor/multi.cpp).
    void press(double px, double py, PointerKeys keys);
    void release_band();
    void note_step_selection();
    void restore_step_selection(std::uint64_t serial_before, bool forward);
    // The other selected objects of the primary's kind follow a panel change of the primary.
    void follow_primary(ObjectKind kind, const Record& before, const Record& after);
    bool act_on_several(const std::function<bool(Document&, const std::vector<std::string>&)>& body);
    void align_several(AlignTo to);
    // The frames of the selected objects as `shown` draws them.
    void compute_marks(const Document& shown);

    Document doc_;
    RenderContext render_;
    BoxMap rendered_bboxes_;
    std::optional<int> preferred_camera_index_;
    DragController drag_;
    History history_;
    // The selection when the pending step began: what its undo gives back.
    std::optional<std::string> step_selection_;
    std::uint64_t saved_serial_ = 0;
    // The layout as last saved or loaded (the close question compares with it).
    Document saved_;

    struct Impl;
    std::unique_ptr<Impl> impl_;
    EditorView& view_;
    Dialogs& dialogs_;

    std::optional<Table> table_;
    std::optional<std::string> layout_file_;
    std::size_t row_ = 0;
    std::string row_choice_;
    std::string key_choice_;
    std::uint64_t table_generation_ = 0;
    std::vector<RowHint> row_hints_;
    std::vector<RowFinding> row_findings_;

    // Several objects at once: everything selected (the primary is doc_.selected_object_id;
    // a primary not listed here means it is selected alone), the selection when the pending
    // step began and the selections before and after each step, by the history's serial.
    std::vector<std::string> selection_;
    std::vector<std::string> step_ids_;
    std::map<std::uint64_t, std::pair<std::vector<std::string>, std::vector<std::string>>> step_selections_;
    std::optional<GroupMove> group_;
    std::optional<SnapTargets> resize_targets_;
    // The press of a selection frame, or of a click on an object already among several.
    std::optional<std::pair<int, int>> band_start_;
    bool band_adds_ = false;
    std::optional<std::string> clicked_member_;
    bool moved_ = false;
    SelectionMarks marks_;
    bool tag_view_ = false;
};

}  // namespace vellora
