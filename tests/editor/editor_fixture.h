#pragma once
// An editor core with a view that records what the window was asked to do, scripted dialogs and
// the scripted PC/SC transport with recorded waits.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "editor/editor.h"
#include "editor/layout_files.h"
#include "editor/tag_sender.h"
#include "support/scripted_dialogs.h"
#include "tag/fake_pcsc.h"

namespace vellora::test {

class RecordingView : public EditorView {
public:
    std::vector<std::string> calls;
    bool input_focus = false;

    // Set by a test: what the view holds typed and not yet applied, applied when the core asks.
    std::function<void()> pending_input;
    int changes = 0;  // notifications heard

    // One notification, written out in the order the window follows it.
    void changed(const EditorChange& c) override {
        ++changes;
        if (c.area == EditorChange::Area::clear) calls.push_back("clear");
        if (c.area == EditorChange::Area::show) calls.push_back("show " + name(c.panel));
        if (c.fill) calls.push_back("fill " + name(*c.fill));
        if (c.record) calls.push_back("changed " + name(*c.record));
        if (c.focus) calls.push_back("focus");
        if (c.preview) calls.push_back("repaint");
    }
    void apply_pending_input() override {
        if (pending_input) std::exchange(pending_input, nullptr)();
    }
    bool text_input_has_focus() const override { return input_focus; }
    void set_title(const std::string& title) override { calls.push_back("title " + title); }

    static std::string name(Panel p) {
        switch (p) {
            case Panel::none: return "none";
            case Panel::text: return "text";
            case Panel::rect: return "rect";
            case Panel::image: return "image";
            case Panel::qr: return "qr";
            case Panel::barcode: return "barcode";
        }
        return "?";
    }
    // The calls since the last take, and a fresh start.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
};

struct EditorFixture {
    RecordingView view;
    ScriptedDialogs dialogs;
    PlainReaderList readers;
    std::vector<Event> events;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>(events);
    SleepFn sleep = [this](double s) { events.push_back({"sleep", s}); };
    Editor editor{view, dialogs};
    LayoutFiles files{editor, dialogs};
    TagSender sender{editor, view, dialogs, readers, transport, sleep};

    // Adds a record front-most and selected, and refreshes, as a command would.
    const Record& add(Record r) {
        editor.change([&](Document& d) {
            d.add(std::move(r));
            return false;
        });
        editor.update_preview();
        view.take();
        return *editor.selected_record();
    }
    std::string selected() const { return editor.document().selected_object_id.value_or(""); }
    // Pointer events at display coordinates.
    void down(double x, double y) { editor.on_preview_down(x * SCALE_X, y * SCALE_Y); }
    void drag(double x, double y) { editor.on_preview_drag(x * SCALE_X, y * SCALE_Y); }
    // With Alt held: no snapping.
    void drag_free(double x, double y) {
        editor.on_preview_drag(x * SCALE_X, y * SCALE_Y, {.shift = false, .alt = true});
    }
    void down_preview(PointF p) { editor.on_preview_down(p.x, p.y); }
    std::vector<double> sleeps() const {
        std::vector<double> out;
        for (const Event& e : events)
            if (e.what == "sleep") out.push_back(e.seconds);
        return out;
    }
};

inline Record rect_at(int x, int y, int w, int h) {
    Record r = make_rect_record();
    r["x"] = x;
    r["y"] = y;
    r["width"] = w;
    r["height"] = h;
    return r;
}

}  // namespace vellora::test
