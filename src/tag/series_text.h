#pragma once
// What a series says to people: the German lines of its events and its end, and the result log.
// The sender itself only reports facts; the window and vellora-cli show them with these texts.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "tag/reader_selection.h"
#include "tag/series_sender.h"

namespace vellora {

// Local time with milliseconds, as a spreadsheet reads it: "2024-05-31 14:03:22.125".
std::string log_time(std::chrono::system_clock::time_point t);
// A field of our CSV logs (";" between fields): quoted where it holds ";", a quote or a line break.
std::string csv_field(const std::string& value);

// One German line for an event ("Virtual PCD 00 00: Zeile 3 gesendet").
std::string describe(const SeriesEvent& event);
// The line of a single send: "Virtual PCD 00 00: Tag 04A1B2C3D4E5F6 beschrieben", or for a tag
// without UID the note a series gives for it.
std::string describe(const SentTag& sent);
// A tag memory that failed before the header frame: its error, and that the tag is untouched.
std::string not_written_text(const std::string& store_error);
// A tag written whose record could not be marked done afterwards.
std::string unfinished_record_text(const std::string& store_error);
// The end of a series in one German line ("Fertig: 10 gesendet, 0 fehlgeschlagen, 0 offen").
std::string describe(const SeriesSummary& summary);

// The result log as CSV (";" between fields, UTF-8): one line per attempt in the order they
// ended, then one line per row that was never sent ("nicht gesendet"). The last field is the
// tag's UID.
std::string series_log_csv(const std::vector<SeriesAttempt>& attempts, const std::vector<std::size_t>& left);
// The log of one sender's series.
std::string series_log_csv(const SeriesSender& sender);

}  // namespace vellora
