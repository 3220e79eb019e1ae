// The Qt message boxes and file dialogs behind the editor's questions: German buttons, the
// filter lines, the default suffix. Each modal dialog is answered by a timer that finds it.
#include <memory>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/qt_dialogs.h"

namespace vellora {
namespace {

// Runs `answer` on the first modal dialog of type D once it is open. A dialog of another kind,
// or none for 10 s, is rejected instead, so a wrong dialog fails the test rather than hanging it.
template <typename D>
void answer_when_open(std::function<void(D*)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, ticks] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* d = qobject_cast<D*>(modal)) {
            timer->stop();
            timer->deleteLater();
            answer(d);
        } else if (++*ticks > 500) {
            ADD_FAILURE() << "the expected dialog did not open";
            timer->stop();
            timer->deleteLater();
            if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
        }
    });
    timer->start();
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
        answer_when_open<QMessageBox>([&texts, yes](QMessageBox* box) {
            for (QAbstractButton* b : box->buttons()) texts << b->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == (yes ? "Ja" : "Nein")) b->click();
        });
        EXPECT_EQ(dialogs.ask_yes_no("Neu", "Alles verwerfen?"), yes);
        texts.sort();
        EXPECT_EQ(texts, QStringList({"Ja", "Nein"}));
    }
}

TEST(QtDialogsTest, SaveDialogAddsTheDefaultSuffix) {
    test::TempDir dir;
    QtDialogs dialogs;
    const QString typed = QString::fromStdString((dir / "meins").string());
    QStringList filters;
    answer_when_open<QFileDialog>([&](QFileDialog* d) {
        filters = d->nameFilters();
        d->selectFile(typed);
        QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
    });
    const auto name = dialogs.save_file_name("Speichern", "vellora",
                                             {{"Vellora Layout", "*.vellora"}, {"Alle Dateien", "*.*"}}, "");
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, (dir / "meins.vellora").string());
    EXPECT_EQ(filters, QStringList({"Vellora Layout (*.vellora)", "Alle Dateien (*.*)"}));

    answer_when_open<QFileDialog>([](QFileDialog* d) { d->reject(); });
    EXPECT_FALSE(dialogs.save_file_name("Speichern", "png", {{"PNG", "*.png"}}, "tag-export.png").has_value());
}

}  // namespace
}  // namespace vellora
