// "Serie senden" until the series dialog is part of the window: says so instead of doing nothing.
#include "ui/series_card.h"

namespace vellora {

void open_series_dialog(QWidget*, Editor&, Dialogs& dialogs) {
    dialogs.show_info("Serie senden", "Das Senden einer Serie an mehrere Tags ist in dieser Version noch nicht "
                                      "verfügbar. Einzelne Zeilen lassen sich mit dem Senden-Knopf senden.");
}

}  // namespace vellora
