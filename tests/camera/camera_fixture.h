#pragma once
// The virtual camera for the tests: frames drawn by our own QR and barcode renderers, written as
// PNG sequences into a temporary folder and handed to the program through VELLORA_CAMERA_SOURCES.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "document/record.h"
#include "raster/image.h"
#include "render/render.h"
#include "support/test_support.h"

namespace vellora::test {

// A code record and where its picture goes in a frame (top-left corner, enlarged by `zoom`).
struct Placed {
    Record record;
    int x = 40, y = 40, zoom = 2;
};

Record qr_record(const std::string& content);
Record barcode_record(const std::string& type, const std::string& content);

// A white RGB camera picture with the codes drawn into it.
Image camera_frame(int w, int h, const std::vector<Placed>& codes = {});

// Writes the frames as name/000.png, 001.png, ... and returns the pattern OpenCV opens.
std::string write_sequence(const TempDir& dir, const std::string& name, const std::vector<Image>& frames);
// n copies of a frame.
std::vector<Image> repeat(const Image& frame, int n);
// An entry that opens but never delivers a picture: a sequence whose only file is not a PNG.
std::string write_undecodable_source(const TempDir& dir, const std::string& name);

// Sets VELLORA_CAMERA_SOURCES for the scope (entries joined by ":") and restores what was there.
class CameraSources {
public:
    explicit CameraSources(const std::vector<std::string>& entries);
    ~CameraSources();
    CameraSources(const CameraSources&) = delete;
    CameraSources& operator=(const CameraSources&) = delete;

private:
    std::optional<std::string> saved_;
};

// Switches a component off for the scope.
class ComponentOff {
public:
    explicit ComponentOff(bool Components::*flag) : flag_(flag), saved_(components().*flag) {
        components().*flag_ = false;
    }
    ~ComponentOff() { components().*flag_ = saved_; }

private:
    bool Components::*flag_;
    bool saved_;
};

// Runs `action` with the modal widget of type W once it is open (polled from the event loop), so
// a test drives a dialog that blocks in exec(). A watchdog closes every modal widget after
// `limit_ms` and records that it had to, so a broken test fails instead of hanging.
class ModalDriver {
public:
    explicit ModalDriver(int limit_ms = 20000);
    ~ModalDriver();
    template <typename W>
    void when_open(std::function<void(W&)> action, std::function<bool(W&)> ready = {}) {
        schedule([action, ready](QWidget* w) {
            W* typed = dynamic_cast<W*>(w);
            if (!typed || (ready && !ready(*typed))) return false;
            action(*typed);
            return true;
        });
    }
    bool acted() const { return acted_; }
    bool watchdog_fired() const { return watchdog_fired_; }

private:
    void schedule(std::function<bool(QWidget*)> try_action);
    struct State;
    State* state_;
    bool acted_ = false;
    bool watchdog_fired_ = false;
};

// A key press as the user's keyboard would deliver it.
void press_key(QWidget& w, int qt_key, const QString& text = {});

}  // namespace vellora::test
