#pragma once
// The toolkit's side of the clipboard and of drops: what a copy hands to the system clipboard,
// and what the clipboard or a drop offers, read into the editor's plain form.
#include <QMimeData>

#include <memory>

#include "editor/clipboard.h"

namespace vellora {

// Our objects under their own type, and the plain text beside them for other programs.
std::unique_ptr<QMimeData> mime_from_copied(const CopiedObjects& copied);

// What the data offers: our objects, the bytes of a picture (the first of the picture types
// present, else a picture the toolkit holds decoded, as PNG), local files, a text.
ClipboardOffer offer_from_mime(const QMimeData& mime);

}  // namespace vellora
