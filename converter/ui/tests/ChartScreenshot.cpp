// Takes the README's picture of OrvChart's window: a two-axis data file
// shown with the preview of its surface. Without a data file it writes one
// of a measured spot (41 x 31 points) next to the picture.
//
//   chart_screenshot OUTPUT.png [DATA.ovd]
#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <string>

#include "DataFileWriter.h"
#include "QtUiServices.h"
#include "frmOrvChart.h"

namespace {

// Writes the demo file and returns false at the first writer step that fails. The two axes span 20
// and 15 at a 0.5 pitch, which gives 20/0.5+1 = 41 by 15/0.5+1 = 31 points, the size the loop
// below writes.
bool WriteSpot(const std::string& path) {
    orv::DataFileWriter w;
    orv::RangeHeader h;
    h.measureDate = orv::DateTime{2026, 12, 13, 10, 30, 0};
    h.configFileName = "/home/op/demo.orv";
    h.comment = "レンズ中心のスポット";
    h.axes = {{20, 0.5, "mm"}, {15, 0.5, "mm"}};
    h.withMeterInfo = true;
    h.meterName = "RS-232C計測器";
    h.columnLabels = {"X軸(mm)", "Y軸(mm)"};
    if (!w.Create(path) || !w.WriteRangeHeader(h)) return false;
    // Rows run over Y on the outside and X inside, each value line holding x, y and the measured
    // z.
    for (int j = 0; j <= 30; ++j)
        for (int i = 0; i <= 40; ++i) {
            const double x = i * 0.5, y = j * 0.5;
            // A peak of height 80 centred at x = 9, y = 8, plus a ripple along X and a slope along
            // Y. At the centre z is 80 + 4·sin(7.2) + 4.
            const double z = 80 * std::exp(-((x - 9) * (x - 9) + (y - 8) * (y - 8)) / 18) +
                             4 * std::sin(x * 0.8) + 0.5 * y;
            // Rounding to three decimals keeps the written values short.
            if (!w.WriteValueLine({x, y, std::round(z * 1000) / 1000})) return false;
        }
    // The footer carries the start and end times; && skips Close once the footer fails.
    return w.WriteFooter(h.measureDate, orv::DateTime{2026, 12, 13, 10, 41, 17}) && w.Close();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: chart_screenshot OUTPUT.png [DATA.ovd]\n");
        return 2;
    }
    QTemporaryDir dir;
    // Without a second argument the file goes into the temporary folder, which is removed when dir
    // goes out of scope at the end of main.
    std::string data = argc == 3 ? argv[2] : dir.path().toStdString() + "/spot.ovd";
    if (argc == 2 && !WriteSpot(data)) {
        std::fprintf(stderr, "chart_screenshot: cannot write %s\n", data.c_str());
        return 1;
    }
    QApplication app(argc, argv);
    orv::ui::InstallJapaneseTranslations(app);
    QFont font = QApplication::font();
    // The IPA fonts come first so the Japanese labels have glyphs; the current family stays as the
    // last fallback.
    font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"), font.family()});
    QApplication::setFont(font);
    int rc = 1;
    {
        orv::chart::ui::frmOrvChart w(data);
        w.show();
        // The 300 ms delay lets the window lay out and load its preview before it is grabbed. rc
        // stays 1 if the event loop ends any other way.
        QTimer::singleShot(300, [&] {
            rc = w.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
            QApplication::quit();
        });
        QApplication::exec();
    }
    if (rc != 0) std::fprintf(stderr, "chart_screenshot: cannot write %s\n", argv[1]);
    return rc;
}
