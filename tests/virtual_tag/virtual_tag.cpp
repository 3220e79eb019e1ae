// The virtual tag: plays the card behind vpcd's virtual reader so the whole transfer can be tested
// through the real pcscd. It connects to vpcd over TCP, answers the reader's control messages and
// every command APDU, and records what it received with the time of its own monotonic clock.
//
// vpcd wire format: every message is a 2-byte big-endian length and that many bytes. A 1-byte
// message from the reader is a control code (0 power off, 1 power on, 2 reset, 4 send the ATR);
// every longer one is a command APDU, answered with the response APDU.
//
// Written into the output folder:
//   connected        once vpcd has taken the connection (first message answered)
//   ready            once pcscd has powered the card up (power on, then the ATR answered);
//                    test code still waits until pcscd reports the card present
//   exchanges.jsonl  one line per message: {"t": seconds, "kind": "control"|"apdu", ...}
//   header.txt       the text of the last header frame (up to its first zero byte)
//   bitmap.bin       the data frames of that transfer, payloads joined in order (4736 bytes when whole)
//   display.png      what the display shows: the bitmap unpacked to 296 x 128 (missing bytes white)
//   summary.json     counts and flags, written last, when the tag stops
//
// GET DATA for the UID (FF CA 00 00 00), which a real reader answers itself, is answered here with
// the tag's 7-byte UID: from --uid, else derived from the tag's number (04 56 4C 00 00 00 01 for
// the first). --refuse-uid answers it with 6A 81 instead, like a reader without the command.
//
// With --tags N the program plays a stack of N tags on its reader: a tag comes (connects to vpcd),
// takes one whole transfer (74 data frames, then the power-off of the reader's disconnect) and
// leaves (with --leave-unwritten also one whose UID was read and nothing written); after --pause
// seconds the next one comes. Tag i writes the files above into OUT/i/;
// OUT/ready appears with the first tag's, and OUT/summary.json once the last tag has left (or the
// program is stopped), after which the program ends.
//
// With --hold-after N the tag answers N data frames and then holds the next one unanswered: it
// writes OUT/held (OUT/i/held for tag i of a stack, the one --drop-tag names) and answers only once
// the file "release" appears beside it. The program sending is stuck in that frame meanwhile, so a
// test can do something in the middle of a transfer (stop a server, kill the sender) without
// racing the transfer's end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "raster/image.h"
#include "tag/bitmap.h"

namespace fs = std::filesystem;
using vellora::Bytes;

namespace {

const char* kUsage =
    "usage: virtual_tag --out DIR [--port N] [--status XXXX] [--drop-after N] [--stay-away]\n"
    "                   [--atr HEX] [--connect-timeout SECONDS]\n"
    "  --status XXXX       every APDU answered with this status word (e.g. 6A80) instead of 9000\n"
    "  --drop-after N      the card leaves (connection closed) right after the N-th data frame\n"
    "  --stay-away         never connect (a reader without card); waits until stopped\n"
    "  --tags N            a stack of N tags, one after another, files in OUT/1/, OUT/2/ ...\n"
    "  --drop-tag K        the tag of the stack that --drop-after and --hold-after apply to (default 1)\n"
    "  --hold-after N      the next data frame after the N-th is answered once OUT/release exists\n"
    "  --pause SECONDS     between one tag leaving and the next coming (default 0.6)\n"
    "  --uid HEX[,HEX…]    the UID of the tag (of each tag of a stack, in order); missing ones are\n"
    "                      derived from the tag's number: 04564C000000NN\n"
    "  --refuse-uid        GET DATA is refused with 6A81 (a tag without a UID)\n"
    "  --leave-unwritten   a tag of a stack also leaves when only its UID was read\n";

struct Options {
    fs::path out;
    std::string host = "127.0.0.1";
    int port = 35963;
    std::uint8_t sw1 = 0x90, sw2 = 0x00;
    std::optional<int> drop_after;
    std::optional<int> hold_after;
    bool stay_away = false;
    Bytes atr{0x3B, 0x80, 0x80, 0x01, 0x01};
    double connect_timeout = 20.0;
    int tags = 0;  // 0: one tag that stays until stopped
    int drop_tag = 1;
    double pause = 0.6;
    // A second place for the ready marker (the stack's own, for its first tag).
    std::optional<fs::path> also_ready;
    std::vector<Bytes> uids;  // --uid, one per tag of a stack
    int number = 1;           // the tag's place in its stack
    bool refuse_uid = false;
    bool leave_unwritten = false;
};

int g_stop_pipe[2] = {-1, -1};

void on_signal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(g_stop_pipe[1], &c, 1);
}

Bytes parse_hex(const std::string& s) {
    Bytes out;
    std::string digits;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() % 2) throw std::runtime_error("odd number of hex digits: " + s);
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const Bytes& b) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t v : b) {
        s += d[v >> 4];
        s += d[v & 15];
    }
    return s;
}

Bytes uid_of(const Options& opt) {
    if (opt.number >= 1 && static_cast<std::size_t>(opt.number) <= opt.uids.size()) return opt.uids[opt.number - 1];
    return Bytes{0x04,
                 0x56,
                 0x4C,
                 0x00,
                 0x00,
                 static_cast<std::uint8_t>(opt.number >> 8),
                 static_cast<std::uint8_t>(opt.number & 0xFF)};
}

bool is_get_uid(const Bytes& apdu) {
    return apdu.size() == 5 && apdu[0] == 0xFF && apdu[1] == 0xCA && apdu[2] == 0x00 && apdu[3] == 0x00;
}

// A frame of the transfer: the tag's command prefix and one frame's bytes.
bool is_frame(const Bytes& apdu) {
    static const std::uint8_t prefix[] = {0xFF, 0x00, 0x00, 0x00, 0x43, 0xA6, 0xF0, 0xFF};
    return apdu.size() == 5 + vellora::FRAME_SIZE && std::equal(std::begin(prefix), std::end(prefix), apdu.begin());
}

// The frame that starts a transfer.
bool is_header(const Bytes& apdu) {
    static const std::string magic = "inkbridge";
    return is_frame(apdu) && std::equal(magic.begin(), magic.end(), apdu.begin() + 8);
}

constexpr int kDataFrames = static_cast<int>(vellora::DISPLAY_BITMAP_BYTES / vellora::FRAME_PAYLOAD);

class Tag {
public:
    explicit Tag(Options opt) : opt_(std::move(opt)), uid_(uid_of(opt_)), start_(std::chrono::steady_clock::now()) {
        fs::create_directories(opt_.out);
        log_.open(opt_.out / "exchanges.jsonl", std::ios::trunc);
    }

    double now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

    // Returns the process exit code.
    bool stopped() const { return stopped_; }
    const std::string& end() const { return end_; }

    int run() {
        if (opt_.stay_away) {
            touch("ready");
            wait_for_stop(-1);
            finish("stay-away");
            return 0;
        }
        const int fd = connect_to_vpcd();
        if (fd < 0) {
            finish("connect-failed");
            return 1;
        }
        const std::string why = serve(fd);
        close(fd);
        finish(why);
        return 0;
    }

private:
    // vpcd may not listen yet while pcscd loads its drivers, so keep trying for a while.
    int connect_to_vpcd() {
        const double deadline = now() + opt_.connect_timeout;
        while (now() < deadline) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(opt_.port));
            inet_pton(AF_INET, opt_.host.c_str(), &addr.sin_addr);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                const int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                return fd;
            }
            close(fd);
            if (wait_for_stop(100)) return -1;
        }
        std::cerr << "virtual_tag: vpcd on " << opt_.host << ":" << opt_.port << " not reachable\n";
        return -1;
    }

    // True when a stop signal arrived within timeout_ms (-1: wait forever).
    bool wait_for_stop(int timeout_ms) {
        pollfd p{g_stop_pipe[0], POLLIN, 0};
        return poll(&p, 1, timeout_ms) > 0;
    }

    // Reads exactly n bytes; false on end of stream, error or a stop signal.
    bool read_exact(int fd, std::uint8_t* buf, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            pollfd p[2] = {{fd, POLLIN, 0}, {g_stop_pipe[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (p[1].revents) {
                stopped_ = true;
                return false;
            }
            // vpcd writes the length and the APDU separately with Nagle on; acknowledging at once
            // keeps its second write from waiting for our delayed ACK (about 40 ms per frame).
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            const ssize_t r = read(fd, buf + got, n - got);
            setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }

    bool send_message(int fd, const Bytes& msg) {
        Bytes wire{static_cast<std::uint8_t>(msg.size() >> 8), static_cast<std::uint8_t>(msg.size() & 0xFF)};
        wire.insert(wire.end(), msg.begin(), msg.end());
        std::size_t sent = 0;
        while (sent < wire.size()) {
            const ssize_t w = ::send(fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            sent += static_cast<std::size_t>(w);
        }
        return true;
    }

    std::string serve(int fd) {
        for (;;) {
            std::uint8_t len_buf[2];
            if (!read_exact(fd, len_buf, 2)) return stopped_ ? "stopped" : "reader-closed";
            const std::size_t len = (static_cast<std::size_t>(len_buf[0]) << 8) | len_buf[1];
            Bytes msg(len);
            if (len && !read_exact(fd, msg.data(), len)) return stopped_ ? "stopped" : "reader-closed";
            const double t = now();

            if (len == 1) {
                nlohmann::ordered_json line{{"t", t}, {"kind", "control"}, {"code", msg[0]}};
                if (msg[0] == 4) {
                    if (!send_message(fd, opt_.atr)) return "reader-closed";
                    line["atr"] = to_hex(opt_.atr);
                }
                // Power off, power on and reset need no answer.
                write_line(line);
                if (!connected_) {
                    connected_ = true;
                    touch("connected");
                }
                // pcscd powers a card up as soon as it notices it; from then on it can be used.
                // A service that does not power up on insertion has at least polled the card
                // three times by the third ATR request.
                if (msg[0] == 1) powered_ = true;
                // A tag of a stack leaves once its transfer is done and the reader let it go; with
                // --leave-unwritten also once it was only looked at (its UID read, nothing
                // written), as a user takes away what an update leaves as it is.
                const bool looked_at = opt_.leave_unwritten && uid_asked_ && headers_ == 0;
                if (msg[0] == 0 && opt_.tags > 0 && (data_frames_ >= kDataFrames || looked_at)) return "left";
                if (msg[0] == 4) ++atr_requests_;
                if (msg[0] == 4 && (powered_ || atr_requests_ >= 3) && !ready_) {
                    ready_ = true;
                    touch("ready");
                }
                continue;
            }

            if (opt_.hold_after && data_frames_ == *opt_.hold_after && is_frame(msg) && !is_header(msg) && !hold(t))
                return stopped_ ? "stopped" : "reader-closed";
            Bytes response{opt_.sw1, opt_.sw2};
            if (is_get_uid(msg)) {
                if (opt_.refuse_uid) response = {0x6A, 0x81};
                else if (opt_.sw1 == 0x90 && opt_.sw2 == 0x00)
                    response.insert(response.begin(), uid_.begin(), uid_.end());
            }
            if (!send_message(fd, response)) return "reader-closed";
            const std::string kind = record_apdu(msg);
            write_line(
                {{"t", t}, {"kind", "apdu"}, {"frame", kind}, {"apdu", to_hex(msg)}, {"response", to_hex(response)}});
            // The card leaves right after its N-th answered data frame.
            if (kind == "data" && opt_.drop_after && data_frames_ >= *opt_.drop_after) return "dropped";
        }
    }

    // Holds the frame in hand until the test puts "release" beside "held"; false on a stop signal.
    bool hold(double t) {
        write_line({{"t", t}, {"kind", "hold"}, {"data_frames", data_frames_}});
        touch("held");
        while (!fs::exists(opt_.out / "release")) {
            if (wait_for_stop(5)) {
                stopped_ = true;
                return false;
            }
        }
        held_ = true;
        return true;
    }

    // Sorts a command into header, data or other, and keeps the header text and bitmap bytes.
    std::string record_apdu(const Bytes& apdu) {
        ++exchanges_;
        if (is_get_uid(apdu)) {
            uid_asked_ = true;
            return "uid";
        }
        if (!is_frame(apdu)) return "other";
        const Bytes payload(apdu.begin() + 8, apdu.end());
        if (is_header(apdu)) {
            // A header starts a new transfer.
            header_.assign(payload.begin(), std::find(payload.begin(), payload.end(), 0));
            bitmap_.clear();
            data_frames_ = 0;
            ++headers_;
            return "header";
        }
        bitmap_.insert(bitmap_.end(), payload.begin(), payload.end());
        ++data_frames_;
        return "data";
    }

    void write_line(const nlohmann::ordered_json& line) {
        log_ << line.dump() << "\n";
        log_.flush();
    }

    void touch(const std::string& name) {
        std::ofstream(opt_.out / name) << now() << "\n";
        if (name == "ready" && opt_.also_ready) std::ofstream(*opt_.also_ready) << now() << "\n";
    }

    void finish(const std::string& why) {
        end_ = why;
        std::ofstream(opt_.out / "header.txt", std::ios::binary) << header_;
        std::ofstream(opt_.out / "bitmap.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(bitmap_.data()), static_cast<std::streamsize>(bitmap_.size()));
        std::string png_error;
        try {
            const Bytes png = vellora::encode_png(display());
            std::ofstream(opt_.out / "display.png", std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        } catch (const std::exception& e) {
            png_error = e.what();
        }
        nlohmann::ordered_json summary{{"end", why},
                                       {"connected", connected_},
                                       {"exchanges", exchanges_},
                                       {"headers", headers_},
                                       {"data_frames", data_frames_},
                                       {"held", held_},
                                       {"bitmap_bytes", bitmap_.size()},
                                       {"header", header_},
                                       {"uid", opt_.refuse_uid ? "" : to_hex(uid_)}};
        if (!png_error.empty()) summary["png_error"] = png_error;
        // Written through a temporary name so a reader never sees half a summary.
        std::ofstream(opt_.out / "summary.json.tmp") << summary.dump(2) << "\n";
        fs::rename(opt_.out / "summary.json.tmp", opt_.out / "summary.json");
    }

    // The bitmap as the display shows it: pixel (x, y) is bit n = (295 - x) * 128 + (127 - y).
    vellora::Image display() const {
        vellora::Image img(296, 128, vellora::PixelFormat::L, vellora::OPAQUE_WHITE);
        for (int x = 0; x < 296; ++x) {
            for (int y = 0; y < 128; ++y) {
                const std::size_t n = static_cast<std::size_t>(295 - x) * 128 + (127 - y);
                if (n / 8 >= bitmap_.size()) continue;
                const bool white = (bitmap_[n / 8] >> (7 - n % 8)) & 1;
                img.pixel(x, y)[0] = white ? 255 : 0;
            }
        }
        return img;
    }

    Options opt_;
    Bytes uid_;
    std::chrono::steady_clock::time_point start_;
    std::ofstream log_;
    bool connected_ = false;
    bool powered_ = false;
    int atr_requests_ = 0;
    bool ready_ = false;
    bool stopped_ = false;
    bool uid_asked_ = false;
    bool held_ = false;
    std::string end_;
    int exchanges_ = 0;
    int headers_ = 0;
    int data_frames_ = 0;
    std::string header_;
    Bytes bitmap_;
};

int run_stack(const Options& opt) {
    fs::create_directories(opt.out);
    nlohmann::ordered_json ends = nlohmann::ordered_json::array();
    int code = 0;
    for (int i = 1; i <= opt.tags; ++i) {
        Options one = opt;
        one.out = opt.out / std::to_string(i);
        one.number = i;
        if (i != opt.drop_tag) {
            one.drop_after.reset();
            one.hold_after.reset();
        }
        if (i == 1) one.also_ready = opt.out / "ready";
        Tag tag(one);
        code = tag.run();
        ends.push_back(tag.end());
        if (code != 0 || tag.stopped() || i == opt.tags) break;
        // The reader notices an empty slot on its next poll; a tag put back sooner is not seen.
        pollfd p{g_stop_pipe[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(opt.pause * 1000)) > 0) break;
    }
    nlohmann::ordered_json summary{{"tags", opt.tags}, {"presented", ends.size()}, {"ends", ends}};
    std::ofstream(opt.out / "summary.json.tmp") << summary.dump(2) << "\n";
    fs::rename(opt.out / "summary.json.tmp", opt.out / "summary.json");
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::runtime_error("missing value for " + a);
                return argv[++i];
            };
            if (a == "--out") opt.out = value();
            else if (a == "--port") opt.port = std::stoi(value());
            else if (a == "--host") opt.host = value();
            else if (a == "--status") {
                const Bytes sw = parse_hex(value());
                if (sw.size() != 2) throw std::runtime_error("--status takes two bytes");
                opt.sw1 = sw[0];
                opt.sw2 = sw[1];
            } else if (a == "--drop-after") opt.drop_after = std::stoi(value());
            else if (a == "--hold-after") opt.hold_after = std::stoi(value());
            else if (a == "--stay-away") opt.stay_away = true;
            else if (a == "--atr") opt.atr = parse_hex(value());
            else if (a == "--connect-timeout") opt.connect_timeout = std::stod(value());
            else if (a == "--tags") opt.tags = std::stoi(value());
            else if (a == "--drop-tag") opt.drop_tag = std::stoi(value());
            else if (a == "--pause") opt.pause = std::stod(value());
            else if (a == "--uid") {
                const std::string list = value();
                for (std::size_t pos = 0; pos <= list.size();) {
                    const std::size_t comma = std::min(list.find(',', pos), list.size());
                    const Bytes uid = parse_hex(list.substr(pos, comma - pos));
                    if (uid.empty() || uid.size() > 10) throw std::runtime_error("--uid takes 1 to 10 bytes per tag");
                    opt.uids.push_back(uid);
                    pos = comma + 1;
                }
            } else if (a == "--refuse-uid") opt.refuse_uid = true;
            else if (a == "--leave-unwritten") opt.leave_unwritten = true;
            else throw std::runtime_error("unknown option " + a);
        }
        if (opt.out.empty()) throw std::runtime_error("--out is required");
        if (opt.tags < 0 || (opt.tags > 0 && opt.stay_away)) throw std::runtime_error("--tags takes a count of tags");
    } catch (const std::exception& e) {
        std::cerr << "virtual_tag: " << e.what() << "\n" << kUsage;
        return 2;
    }

    if (pipe(g_stop_pipe) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (opt.tags == 0) {
        Tag tag(opt);
        return tag.run();
    }
    return run_stack(opt);
}
