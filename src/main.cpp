#include <QApplication>
#include <QMainWindow>

#include "common/settings.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QString::fromUtf8(vellora::window_title("").c_str()));
    window.resize(430, 800);
    window.setMinimumSize(430, 1);
    window.setStyleSheet("background: white;");
    window.show();
    return app.exec();
}
