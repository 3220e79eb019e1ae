/*
 * Picks the sub-command named by the first argument, hands it the remaining ones and turns its
 * result into the process exit code. Help and version are answered directly, before the command
 * table is searched. Commands return their own code, and the two helpers here give them a uniform
 * way to end: a plain failure with 1, wrong usage with 2 and the help text. Exceptions that leave
 * a command are caught in main and become a message on stderr and code 1.
 */
#include <cstring>
#include <iostream>
#include <map>
#include <new>

#include "cli/commands.h"
#include "common/error.h"

namespace {

// Shared by --help and every usage error, so it must follow the commands by hand: a new option, or
// an exit code such as the 3 of a series or the 4 of tags, has to be entered here too. The 4736
// bytes are 296 x 128 pixels at one bit each: 37888 / 8.
const char* kHelp =
    "Aufruf: vellora-cli BEFEHL [ARGUMENTE]\n"
    "\n"
    "Befehle:\n"
    "  render LAYOUT AUSGABE.png      das Bild des Layouts als PNG schreiben (wie der Export)\n"
    "    --data TABELLE               je Zeile der Tabelle (CSV, XLSX, ODS) ein Bild; AUSGABE ist\n"
    "                                 ein Namensmuster wie out/{Zeile}.png oder out/{Artikelnummer}.png\n"
    "    --rows ZEILEN                nur diese Zeilen, zum Beispiel 1-20, 25, 30-\n"
    "    --trotzdem                   auch Zeilen mit Fehlern schreiben (sonst ausgelassen, Exit-Code 1)\n"
    "  info LAYOUT                    je Objekt eine JSON-Zeile: id, type, bbox, base_size\n"
    "  readers                        die Namen der angeschlossenen Reader, einer je Zeile\n"
    "  bitmap LAYOUT AUSGABE.bin      die 4736 Bytes der Tag-Bitmap schreiben\n"
    "    --data TABELLE               je Zeile der Tabelle eine Bitmap, AUSGABE wie bei render\n"
    "                                 (auch hier --rows und --trotzdem)\n"
    "  send LAYOUT [--reader NAME]    das Layout an den Tag auf dem Reader senden\n"
    "    [--store ADRESSE]            auch hier merkt sich der Tag-Speicher den Tag (wie unten)\n"
    "  send LAYOUT --data TABELLE [--reader NAME]… [--log DATEI] [--rows ZEILEN] [--trotzdem]\n"
    "                                 je Zeile der Tabelle ein Tag, über alle (oder die genannten)\n"
    "                                 Reader zugleich; Strg+C bricht nach den laufenden Übertragungen ab\n"
    "                                 Jede Zeile wird vor dem ersten Tag geprüft (Barcode, Prüfziffer,\n"
    "                                 QR-Länge, abgeschnittener Text, leere Felder).\n"
    "    --rows ZEILEN                nur diese Zeilen, zum Beispiel 1-20, 25, 30-\n"
    "    --trotzdem                   auch Zeilen mit Fehlern senden (sonst ausgelassen, Exit-Code 1)\n"
    "    [--key SPALTE]               die Schlüsselspalte (sonst EAN, GTIN, Artikelnummer, Artikel-Nr.,\n"
    "                                 SKU, ID oder die erste Spalte)\n"
    "    [--store ADRESSE]            der Tag-Speicher: eine SQLite-Datei, postgresql://BENUTZER@RECHNER/DB\n"
    "                                 (Passwort aus ~/.pgpass oder PGPASSWORD) oder \"ohne\"\n"
    "    --update [--auch-aktuelle]   nur die veralteten Tags neu beschreiben, in beliebiger Reihenfolge,\n"
    "                                 jeder mit der Zeile seines Schlüssels\n"
    "  tags [--store ADRESSE]         die Tags des Tag-Speichers als CSV (UID, Schlüssel, Layout, Zeit, Ergebnis)\n"
    "  tags --outdated LAYOUT --data TABELLE [--key SPALTE]\n"
    "                                 die veralteten Tags; Exit-Code 0 nur, wenn keiner veraltet ist\n"
    "  tags --outdated LAYOUT         ebenso für die Tags, an die das Layout ohne Tabelle ging\n"
    "  --help                         diese Hilfe\n"
    "  --version                      die Version\n"
    "\n"
    "Exit-Code: 0 Erfolg, 1 Fehler, 2 falscher Aufruf, 3 Serie abgebrochen (Zeilen offen),\n"
    "4 Tags veraltet (tags --outdated).\n";

}  // namespace

namespace vellora::cli {

// Returns the code so that a command can print and leave in one statement, as in return
// fail(text).
int fail(const std::string& text) {
    std::cerr << text << "\n";
    return 1;
}

// The help goes to stderr here, not stdout, so a mistyped call in a pipe passes no help text on as
// data.
int usage_error(const std::string& text) {
    std::cerr << text << "\n\n" << kHelp;
    return 2;
}

}  // namespace vellora::cli

int main(int argc, char** argv) {
    using namespace vellora::cli;
    // Must come before argv[1] is read, which holds no command when only the program name was
    // given.
    if (argc < 2) return usage_error("Kein Befehl angegeben.");
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::cout << kHelp;
        return 0;
    }
    if (cmd == "--version") {
        // The version macro has to be a string literal, since it is joined to its neighbours at
        // compile time.
        std::cout << "vellora-cli " VELLORA_VERSION "\n";
        return 0;
    }
    // With no arguments after the command both pointers are equal and the list is empty. For "send
    // a.x --reader R", argc is 5 and the list holds three entries.
    Args args(argv + 2, argv + argc);
    // A command is reachable only through an entry here. The series form of send has none of its
    // own, because cmd_send passes it on when it finds --data.
    static const std::map<std::string, int (*)(const Args&)> kCommands = {
        {"render", cmd_render}, {"info", cmd_info}, {"readers", cmd_readers},
        {"bitmap", cmd_bitmap}, {"send", cmd_send}, {"tags", cmd_tags},
    };
    // Names match exactly, including case.
    auto it = kCommands.find(cmd);
    if (it == kCommands.end()) return usage_error("Unbekannter Befehl: " + cmd);
    try {
        // The order of the handlers matters: Error and bad_alloc both derive from std::exception,
        // so the general handler has to stay last or it would take them first.
        return it->second(args);
    } catch (const vellora::Error& e) {
        return fail(e.what());
    } catch (const std::bad_alloc&) {
        // A user should never read "std::bad_alloc".
        return fail("Zu wenig Arbeitsspeicher für diesen Befehl.");
    } catch (const std::exception& e) {
        // The prefix marks text that comes from a library and may not be German, unlike that of
        // Error, which is shown unchanged.
        return fail(std::string("Unerwarteter Fehler: ") + e.what());
    }
}
