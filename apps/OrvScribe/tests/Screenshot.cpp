// Takes the picture of the OrvScribe window shown in the README (two spots,
// centre points, after a workbook was written).
//   scribe_screenshot OUTPUT.png
#include <QApplication>
#include <QLineEdit>
#include <cstdio>

#include "QtUiServices.h"
#include "UiServices.h"
#include "frmOrvScribe.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scribe_screenshot OUTPUT.png\n");
        return 1;
    }
    QApplication app(argc, argv);
    orv::ui::InstallJapaneseTranslations(app);
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"), font.family()});
    QApplication::setFont(font);
    orv::scribe::frmOrvScribe w;
    // Range 2 and pitch 0.1 for both axes. CalcPoint is called directly because setText alone
    // sends none of the focus events the window's filter reacts to.
    const char* texts[][2] = {{"2", "0.1"}, {"2", "0.1"}};
    for (int a = 0; a < 2; ++a) {
        w.txtRange[size_t(a)]->setText(texts[a][0]);
        w.txtPitch[size_t(a)]->setText(texts[a][1]);
        w.CalcPoint(a);
    }
    w.txtStartPointX[0]->setText("0.25");
    w.txtStartPointY[0]->setText("-0.3");
    w.txtStartPointX[1]->setText("-1.5");
    w.txtStartPointY[1]->setText("1.2");
    w.show();
    // Lets the shown window lay out and paint before grab renders it. A failed save exits with 1
    // and a message.
    QApplication::processEvents();
    if (!w.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "scribe_screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
