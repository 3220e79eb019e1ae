/*
 * Puts the editor's questions to the user as blocking Qt dialogs and turns the answers into
 * standard C++ values, where an empty optional means that the user backed out. Strings cross the
 * border as UTF-8, converted by qs on the way in. A file or folder dialog gets its start from
 * dialog_folder, which takes the folder asked for if it exists and the documents folder otherwise.
 * SettingsFolderMemory keeps such folders between runs: remember stores the folder of a chosen
 * file under its kind, and start_folder reads it back.
 */
#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include "ui/check_dialog.h"

namespace vellora {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A box that comes up during a send (its error) shows the normal pointer over the wait cursor.
class NormalPointer {
public:
    // Qt keeps override cursors on a stack. active_ notes whether one was set, so the destructor
    // pops just the arrow pushed here and the wait cursor shows again. Declare it as a named
    // local: a temporary would be gone before the box opens.
    NormalPointer() : active_(QApplication::overrideCursor() != nullptr) {
        if (active_) QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~NormalPointer() {
        if (active_) QApplication::restoreOverrideCursor();
    }

private:
    bool active_;
};

QStringList filter_lines(const std::vector<FileFilter>& filters) {
    QStringList lines;
    for (const auto& f : filters) lines << file_filter_text(f);
    return lines;
}

// A folder a dialog can open in: the one asked for while it exists, else the documents folder.
QString dialog_folder(const std::string& start_folder) {
    const QString folder = qs(start_folder);
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
    return documents_folder();
}

// The keys are stored in the user's settings, so renaming one loses the folder remembered under
// it. The switch has no default, which lets the compiler warn about a new kind without a case; the
// return after it serves values outside the enumerators.
const char* settings_key(FileKind kind) {
    switch (kind) {
        case FileKind::layout: return "folders/layouts";
        case FileKind::picture: return "folders/pictures";
        case FileKind::export_image: return "folders/exports";
        case FileKind::table: return "folders/tables";
    }
    return "folders/other";
}

// QSettings can be neither copied nor moved. The returned temporary is built directly in the
// caller's object, so this has to stay a single return expression.
QSettings user_settings() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vellora", "Vellora"); }

}  // namespace

QString documents_folder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return QDir(documents).absolutePath();
    return QDir::homePath();
}

std::string SettingsFolderMemory::start_folder(FileKind kind) const {
    const QString stored = user_settings().value(settings_key(kind)).toString();
    // A folder that has gone since (an unplugged stick) is no place to start.
    if (!stored.isEmpty() && QFileInfo(stored).isDir()) return stored.toStdString();
    return documents_folder().toStdString();
}

// Expects the path of a file, not of a folder: absolutePath drops the last component, so
// "/data/labels/a.png" stores "/data/labels". An empty path leaves the stored folder as it was.
void SettingsFolderMemory::remember(FileKind kind, const std::string& chosen_file) {
    if (chosen_file.empty()) return;
    const QFileInfo file(qs(chosen_file));
    QSettings settings = user_settings();
    settings.setValue(settings_key(kind), file.absolutePath());
}

// Patterns come in separated by semicolons and go out separated by spaces, as Qt's name filters
// need them: "*.png; *.jpg;" becomes "*.png *.jpg". The empty piece after a final semicolon is
// dropped.
QString file_filter_text(const FileFilter& filter) {
    QStringList patterns;
    for (const QString& p : qs(filter.patterns).split(';', Qt::SkipEmptyParts)) patterns << p.trimmed();
    return qs(filter.name) + " (" + patterns.join(' ') + ")";
}

void QtDialogs::show_error(const std::string& title, const std::string& text) {
    const NormalPointer pointer;
    QMessageBox::critical(parent_, qs(title), qs(text));
}

void QtDialogs::show_info(const std::string& title, const std::string& text) {
    const NormalPointer pointer;
    QMessageBox::information(parent_, qs(title), qs(text));
}

bool QtDialogs::ask_yes_no(const std::string& title, const std::string& question) {
    const NormalPointer pointer;
    QMessageBox box(QMessageBox::Question, qs(title), qs(question), QMessageBox::NoButton, parent_);
    QPushButton* yes = box.addButton("Ja", QMessageBox::YesRole);
    QPushButton* no = box.addButton("Nein", QMessageBox::NoRole);
    box.setDefaultButton(yes);
    // Escape and closing the box count as "Nein", so true needs "Ja" to be chosen.
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

Dialogs::SaveChoice QtDialogs::ask_save_discard_cancel(const std::string& title, const std::string& question) {
    const NormalPointer pointer;
    QMessageBox box(QMessageBox::Question, qs(title), qs(question), QMessageBox::NoButton, parent_);
    QPushButton* save = box.addButton("Speichern", QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton("Verwerfen", QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton("Abbrechen", QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == save) return SaveChoice::save;
    if (box.clickedButton() == discard) return SaveChoice::discard;
    // Escape and closing the box end here too, through the escape button, so neither can be taken
    // for "Verwerfen".
    return SaveChoice::cancel;
}

std::optional<std::string> QtDialogs::open_file_name(const std::string& title, const std::vector<FileFilter>& filters,
                                                     const std::string& start_folder) {
    const NormalPointer pointer;
    // This static function wants all filters in one string with ";;" between them; the dialog
    // object in save_file_name takes them as a list.
    const QString name =
        QFileDialog::getOpenFileName(parent_, qs(title), dialog_folder(start_folder), filter_lines(filters).join(";;"));
    if (name.isEmpty()) return std::nullopt;
    return name.toStdString();
}

std::optional<std::string> QtDialogs::save_file_name(const std::string& title, const std::string& default_suffix,
                                                     const std::vector<FileFilter>& filters,
                                                     const std::string& initial_name, const std::string& start_folder) {
    const NormalPointer pointer;
    // A dialog object, because the static getSaveFileName has no parameter for a default suffix.
    // With the suffix "png", a typed "etikett" comes back as "etikett.png".
    QFileDialog dialog(parent_, qs(title), dialog_folder(start_folder));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filter_lines(filters));
    dialog.setDefaultSuffix(qs(default_suffix));
    if (!initial_name.empty()) dialog.selectFile(qs(initial_name));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
    return files.front().toStdString();
}

std::optional<std::string> QtDialogs::choose_folder(const std::string& title, const std::string& start_folder) {
    const NormalPointer pointer;
    const QString dir = QFileDialog::getExistingDirectory(parent_, qs(title), dialog_folder(start_folder));
    if (dir.isEmpty()) return std::nullopt;
    return dir.toStdString();
}

std::optional<std::string> QtDialogs::ask_text(const std::string& title, const std::string& label,
                                               const std::string& initial) {
    const NormalPointer pointer;
    QInputDialog dialog(parent_);
    dialog.setWindowTitle(qs(title));
    dialog.setLabelText(qs(label));
    dialog.setTextValue(qs(initial));
    dialog.setOkButtonText("OK");
    dialog.setCancelButtonText("Abbrechen");
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // "OK" on an empty field returns an empty string, which a caller can tell from the empty
    // optional of a cancel.
    return dialog.textValue().toStdString();
}

Dialogs::CheckChoice QtDialogs::ask_row_check(const std::string& title, const SeriesCheck& check) {
    RowCheckDialog dialog(title, check, parent_);
    dialog.exec();
    // The result of exec is not used: the dialog holds the choice itself, and it is read before
    // the local dialog is destroyed.
    return dialog.choice();
}

}  // namespace vellora
