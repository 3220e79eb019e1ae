/*
 * Turns the facts of a series or a single send into German one-line texts and a
 * semicolon-separated log. Each function builds its string from its arguments and keeps no state,
 * so they can be called in any order. An event is worded by its kind; the closing event is
 * repacked as a summary and goes through the summary's own overload, so both give the same line.
 * The log takes finished attempts first and then the rows still open.
 */
#include "tag/series_text.h"

#include <cstdio>
#include <ctime>

#include "common/local_time.h"

namespace vellora {

// Local time with milliseconds, as a spreadsheet reads it: "2024-05-31 14:03:22.125".
std::string log_time(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    const std::tm local = local_time(secs);
    // The remainder is the part below a full second: 1717164202125 ms leaves 125. strftime has no
    // field for it, so it is appended afterwards, padded to three digits (5 becomes "005").
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03d", text, static_cast<int>(ms));
    return out;
}

std::string csv_field(const std::string& value) {
    if (value.find_first_of(";\"\r\n") == std::string::npos) return value;
    std::string out = "\"";
    for (char c : value) {
        // A quote inside a quoted field is doubled: a"b;c becomes "a""b;c".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

// Shared by the single send and the series event, so both word a missing UID alike.
std::string no_uid_note(const std::string& reader, const std::string& why) {
    return reader + ": Tag ohne UID (" + why + "), der Tag-Speicher kennt ihn nicht";
}

}  // namespace

std::string describe(const SentTag& sent) {
    if (sent.uid.empty()) return no_uid_note(sent.reader, sent.no_uid);
    return sent.reader + ": Tag " + sent.uid + " beschrieben";
}

namespace {

// A sentence after a text that may or may not end with its own full stop.
std::string then(const std::string& text, const std::string& sentence) {
    // The empty check must come first, since back() on an empty string is undefined. "Fehler" and
    // "Fehler." both continue as "Fehler. " plus the sentence.
    return text + (!text.empty() && text.back() == '.' ? " " : ". ") + sentence;
}

}  // namespace

std::string not_written_text(const std::string& store_error) {
    return then(store_error, "Der Tag wurde nicht beschrieben.");
}

std::string unfinished_record_text(const std::string& store_error) {
    // store_error stands last in the first argument, so its own full stop decides the joint.
    return then(
        "Der Tag wurde beschrieben, aber sein Eintrag im Tag-Speicher ließ sich nicht abschließen: " + store_error,
        "Sein Inhalt gilt als unbekannt.");
}

// The meaning of e.text depends on the kind: a reason, a status, an error or a skip note.
std::string describe(const SeriesEvent& e) {
    using K = SeriesEvent::Kind;
    const std::string row = std::to_string(e.row);
    switch (e.kind) {
        case K::ReaderJoined: return e.reader + ": Reader angeschlossen";
        case K::ReaderGone: return e.reader + ": Reader entfernt" + (e.text.empty() ? "" : " (" + e.text + ")");
        case K::Waiting: return e.reader + ": Tag auflegen…";
        case K::Sending: return e.reader + ": sende Zeile " + row;
        case K::Sent:
            return e.reader + ": Zeile " + row + " gesendet" +
                   (e.text.empty() ? "" : ", der Tag antwortete mit Status " + e.text);
        case K::Failed:
            return e.reader + ": Zeile " + row + " fehlgeschlagen: " + e.text +
                   (e.retry ? " – sie kommt auf den nächsten Tag" : "");
        case K::RemoveTag: return e.reader + ": Tag abnehmen";
        case K::ListingFailed: return "Reader-Liste nicht lesbar: " + e.text;
        case K::NoUid: return no_uid_note(e.reader, e.text);
        case K::Skipped:
            // The blank after the UID belongs to the UID, so leaving it out leaves no double
            // space.
            return e.reader + ": Tag " + (e.uid.empty() ? "" : e.uid + " ") + e.text + ", nicht geschrieben";
        case K::Paused: return "Serie angehalten, Tag-Speicher nicht verfügbar: " + e.text;
        case K::Resumed: return "Serie geht weiter";
        case K::Finished: {
            // Only the three fields the summary overload reads are filled.
            SeriesSummary s;
            s.counts = e.counts;
            s.cancelled = e.cancelled;
            s.error = e.text;
            return describe(s);
        }
    }
    // Reached only by a kind without a case above; its raw text is shown.
    return e.text;
}

std::string describe(const SeriesSummary& s) {
    const std::string counts = std::to_string(s.counts.sent) + " gesendet, " + std::to_string(s.counts.failed) +
                               " fehlgeschlagen, " + std::to_string(s.counts.left) + " offen";
    // A series that failed with rows still to do was broken off; one that failed at its very end
    // (the caller's handler of the last event) has done its rows all the same.
    const bool broken_off = s.cancelled || (!s.error.empty() && s.counts.left > 0);
    return (broken_off ? "Abgebrochen: " : "Fertig: ") + counts + (s.error.empty() ? "" : ". Fehler: " + s.error);
}

std::string series_log_csv(const std::vector<SeriesAttempt>& attempts, const std::vector<std::size_t>& left) {
    std::string out = "Zeile;Versuch;Reader;Status;Beginn;Ende;Antwort;Fehler;UID\r\n";
    for (const SeriesAttempt& a : attempts) {
        out += std::to_string(a.row) + ";" + std::to_string(a.attempt) + ";" + csv_field(a.reader) + ";" +
               (a.sent ? "gesendet" : "fehlgeschlagen") + ";" + log_time(a.start) + ";" + log_time(a.end) + ";" +
               csv_field(a.answer) + ";" + csv_field(a.error) + ";" + a.uid + "\r\n";
    }
    // Attempt 0 marks a row never tried. The eight semicolons match the header's nine columns, so
    // a new column must be added here too.
    for (std::size_t row : left) out += std::to_string(row) + ";0;;nicht gesendet;;;;;\r\n";
    return out;
}

std::string series_log_csv(const SeriesSender& sender) {
    return series_log_csv(sender.attempts(), sender.summary().left);
}

}  // namespace vellora
