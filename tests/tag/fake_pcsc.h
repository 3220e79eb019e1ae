#pragma once
// A scripted PC/SC transport and a recording sleep for the unit tests of the tag module. Calls and
// waits go into one event list, so tests see their order as well as their values.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tag/pcsc_client.h"

namespace vellora::test {

struct Event {
    std::string what;    // "list", "connect NAME", "atr", "transmit", "disconnect", "sleep"
    double seconds = 0;  // for "sleep"
    Bytes apdu;          // for "transmit"
    Event(std::string w, double s = 0, Bytes a = {}) : what(std::move(w)), seconds(s), apdu(std::move(a)) {}
};

class FakeTransport : public PcscTransport {
public:
    static inline const Bytes GET_UID{0xFF, 0xCA, 0x00, 0x00, 0x00};
    static inline const Bytes UID{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    std::vector<Event>& events;
    explicit FakeTransport(std::vector<Event>& ev) : events(ev) {}

    // Scripted results: the reader list (or a failure code), one code per connect (success when
    // the queue is empty), and an answer for each transmit: the UID to GET DATA, 90 00 to the rest.
    std::vector<std::string> readers{"Reader A"};
    PcscCode list_code = PCSC_OK;
    std::deque<PcscCode> connect_codes;
    Bytes atr_bytes{0x3B, 0x8F, 0x80, 0x01, 0x80};
    std::function<PcscCode(const Bytes& apdu, Bytes& response)> on_transmit = [](const Bytes& apdu, Bytes& response) {
        response = {0x90, 0x00};
        if (apdu == GET_UID) response.insert(response.begin(), UID.begin(), UID.end());
        return PCSC_OK;
    };
    int open_handles = 0;

    PcscCode list_readers(std::vector<std::string>& names) override {
        events.push_back({"list"});
        if (list_code != PCSC_OK) return list_code;
        names = readers;
        return PCSC_OK;
    }
    PcscCode connect(const std::string& reader, Handle& handle) override {
        events.push_back({"connect " + reader});
        PcscCode code = PCSC_OK;
        if (!connect_codes.empty()) {
            code = connect_codes.front();
            connect_codes.pop_front();
        }
        if (code != PCSC_OK) return code;
        handle = ++last_;
        ++open_handles;
        return PCSC_OK;
    }
    PcscCode atr(Handle, Bytes& atr) override {
        events.push_back({"atr"});
        atr = atr_bytes;
        return PCSC_OK;
    }
    PcscCode transmit(Handle, const Bytes& apdu, Bytes& response) override {
        events.push_back({"transmit", 0, apdu});
        return on_transmit(apdu, response);
    }
    PcscCode disconnect(Handle) override {
        events.push_back({"disconnect"});
        --open_handles;
        return PCSC_OK;
    }

private:
    Handle last_ = 0;
};

// Everything a client test needs: the event list, the transport, a recording sleep and the log.
struct FakePcsc {
    std::vector<Event> events;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>(events);
    std::vector<std::string> log;
    SleepFn sleep = [this](double s) { events.push_back({"sleep", s}); };
    PcscClient client{[this](const std::string& m) { log.push_back(m); }, transport, sleep};

    std::vector<double> sleeps() const {
        std::vector<double> out;
        for (const Event& e : events)
            if (e.what == "sleep") out.push_back(e.seconds);
        return out;
    }
    std::vector<Bytes> transmitted() const {
        std::vector<Bytes> out;
        for (const Event& e : events)
            if (e.what == "transmit") out.push_back(e.apdu);
        return out;
    }
    // The calls without their arguments' bytes, e.g. {"disconnect", "sleep", "list", ...}.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const Event& e : events) out.push_back(e.what);
        return out;
    }
};

}  // namespace vellora::test
