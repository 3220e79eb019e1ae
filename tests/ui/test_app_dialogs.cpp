// The Qt message boxes and file dialogs behind the editor's questions: German buttons, the
// filter lines, the default suffix. Each modal dialog is answered by a timer that finds it.
#include <memory>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/qt_dialogs.h"

namespace vellora {
namespace {

// Runs `answer` on the first modal dialog of type D once it is open, and again every 0.5 s while
// that dialog stays open (a file dialog may still be reading its folder when the first accept
// comes, and then ignores it). A dialog of another kind, or none for 10 s, is rejected instead,
// so a wrong dialog fails the test rather than hanging it. The caller holds the timer for as
// long as the answer may be needed; it goes with the caller's scope.
template <typename D>
[[nodiscard]] std::unique_ptr<QTimer> answer_when_open(std::function<void(D*)> answer) {
    struct State {
        bool seen = false;
        QPointer<QWidget> answered;  // null again once that dialog is destroyed
        int ticks = 0;
        int since_answer = 0;
    };
    auto owned = std::make_unique<QTimer>();
    QTimer* timer = owned.get();
    timer->setInterval(20);
    auto state = std::make_shared<State>();
    QObject::connect(timer, &QTimer::timeout, [timer, answer, state] {
        auto finish = [timer] { timer->stop(); };
        QWidget* modal = QApplication::activeModalWidget();
        if (state->seen) {
            // Done once our dialog is gone; a later dialog belongs to the next answer.
            if (!state->answered || modal != state->answered) return finish();
            if (++state->since_answer >= 25) {
                state->since_answer = 0;
                answer(qobject_cast<D*>(modal));
            }
            return;
        }
        if (auto* d = qobject_cast<D*>(modal)) {
            state->seen = true;
            state->answered = d;
            answer(d);
        } else if (++state->ticks > 500) {
            ADD_FAILURE() << "the expected dialog did not open";
            if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
            finish();
        }
    });
    timer->start();
    return owned;
}

TEST(QtDialogsTest, FilterLines) {
    const std::pair<FileFilter, const char*> cases[] = {
        {{"Bilder", "*.png;*.jpg;*.jpeg;*.bmp;*.gif"}, "Bilder (*.png *.jpg *.jpeg *.bmp *.gif)"},
        {{"Vellora Layout", "*.vellora"}, "Vellora Layout (*.vellora)"},
        {{"Alle Dateien", "*.*"}, "Alle Dateien (*.*)"},
    };
    for (const auto& [filter, line] : cases) EXPECT_EQ(file_filter_text(filter), QString::fromUtf8(line));
}

TEST(QtDialogsTest, QuestionHasJaAndNein) {
    QtDialogs dialogs;
    for (const bool yes : {true, false}) {
        QStringList texts;
        const auto answering = answer_when_open<QMessageBox>([&texts, yes](QMessageBox* box) {
            for (QAbstractButton* b : box->buttons()) texts << b->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == (yes ? "Ja" : "Nein")) b->click();
        });
        EXPECT_EQ(dialogs.ask_yes_no("Neu", "Alles verwerfen?"), yes);
        texts.sort();
        EXPECT_EQ(texts, QStringList({"Ja", "Nein"}));
    }
}

TEST(QtDialogsTest, SaveQuestionHasSpeichernVerwerfenAbbrechen) {
    QtDialogs dialogs;
    using Choice = Dialogs::SaveChoice;
    const std::pair<const char*, Choice> cases[] = {
        {"Speichern", Choice::save}, {"Verwerfen", Choice::discard}, {"Abbrechen", Choice::cancel}};
    for (const auto& [button, choice] : cases) {
        QStringList texts;
        QString question;
        const auto answering = answer_when_open<QMessageBox>([&, button = button](QMessageBox* box) {
            question = box->text();
            for (QAbstractButton* b : box->buttons()) texts << b->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == button) b->click();
        });
        EXPECT_EQ(dialogs.ask_save_discard_cancel("Schließen", "Änderungen speichern?"), choice) << button;
        EXPECT_EQ(question, "Änderungen speichern?");
        texts.sort();
        EXPECT_EQ(texts, QStringList({"Abbrechen", "Speichern", "Verwerfen"}));
    }
    // Escape (the window's close button) cancels.
    const auto answering =
        answer_when_open<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(dialogs.ask_save_discard_cancel("Schließen", "Änderungen speichern?"), Choice::cancel);
}

TEST(QtDialogsTest, SaveDialogAddsTheDefaultSuffix) {
    test::TempDir dir;
    QtDialogs dialogs;
    const QString typed = QString::fromStdString((dir / "meins").string());
    QStringList filters;
    auto answering = answer_when_open<QFileDialog>([&](QFileDialog* d) {
        filters = d->nameFilters();
        // Typed into the name field, as a user does: selectFile() hands the name to the field
        // only after the folder has been read, which may come after the accept.
        if (auto* field = d->findChild<QLineEdit*>("fileNameEdit")) field->setText(typed);
        QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
    });
    const auto name = dialogs.save_file_name("Speichern", "vellora",
                                             {{"Vellora Layout", "*.vellora"}, {"Alle Dateien", "*.*"}}, "", "");
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, (dir / "meins.vellora").string());
    EXPECT_EQ(filters, QStringList({"Vellora Layout (*.vellora)", "Alle Dateien (*.*)"}));

    answering = answer_when_open<QFileDialog>([](QFileDialog* d) { d->reject(); });
    EXPECT_FALSE(dialogs.save_file_name("Speichern", "png", {{"PNG", "*.png"}}, "tag-export.png", "").has_value());
}

TEST(QtDialogsTest, FileDialogsOpenInTheStartFolderElseTheDocuments) {
    test::TempDir dir;
    QtDialogs dialogs;
    const QString start = QString::fromStdString(dir.path().string());
    struct Case {
        std::string start_folder;
        QString expected;
        bool save;
    };
    const Case cases[] = {{dir.path().string(), start, false},
                          {dir.path().string(), start, true},
                          {"", documents_folder(), false},
                          // A folder that has gone is no place to start either.
                          {(dir / "weg").string(), documents_folder(), true}};
    for (const Case& c : cases) {
        QString seen;
        const auto answering = answer_when_open<QFileDialog>([&](QFileDialog* d) {
            seen = QDir(d->directory()).absolutePath();
            d->reject();
        });
        if (c.save)
            (void)dialogs.save_file_name("Bild exportieren", "png", {{"PNG", "*.png"}}, "tag-export.png",
                                         c.start_folder);
        else (void)dialogs.open_file_name("Layout laden", {{"Vellora Layout", "*.vellora"}}, c.start_folder);
        EXPECT_EQ(seen, c.expected) << c.start_folder;
        EXPECT_NE(seen, QDir::currentPath()) << c.start_folder;
    }
}

}  // namespace
}  // namespace vellora
