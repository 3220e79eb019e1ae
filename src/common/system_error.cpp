/*
 * Maps errno values to short German clauses that complete a caller's message; a code without its
 * own case falls through to a default that gives the number and the system's text.
 */
#include "common/system_error.h"

#include <cerrno>
#include <cstring>

namespace vellora {

std::string system_error_reason(int err, bool writing) {
    switch (err) {
        case EACCES:
        case EPERM: return writing ? "keine Schreibrechte" : "keine Leserechte";
        case ENOENT: return writing ? "der Ordner existiert nicht" : "sie existiert nicht";
        case ENOTDIR: return "ein Teil des Pfades ist kein Ordner";
        case EISDIR: return "das ist ein Ordner";
        case ENOSPC:
#ifdef EDQUOT
        // Not every platform defines EDQUOT, and a case label needs the constant; where it exists,
        // an exhausted quota reads like a full disk.
        case EDQUOT:
#endif
            return "kein Platz mehr auf dem Datenträger";
        case EROFS: return "der Datenträger ist schreibgeschützt";
        case ENAMETOOLONG: return "der Name ist zu lang";
        case ELOOP: return "die symbolischen Verknüpfungen führen im Kreis";
        case EIO: return "Ein-/Ausgabefehler des Datenträgers";
        // Only the rare rest keeps the system's own words, behind the number.
        default: return "Systemfehler " + std::to_string(err) + " (" + std::strerror(err) + ")";
    }
}

}  // namespace vellora
