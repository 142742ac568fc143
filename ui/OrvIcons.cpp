#include "OrvIcons.h"

#include <QFile>
#include <QHash>

// The picture files are compiled into this static library; the resource
// must be registered once by name before first use.
static void InitIconResource() {
    Q_INIT_RESOURCE(icons);
}

namespace orv::ui {

namespace {
QString PathOf(const QString& key) {
    static const bool done = (InitIconResource(), true);
    (void)done;
    return QStringLiteral(":/icons/") + key + QStringLiteral(".svg");
}
}  // namespace

bool HasPicture(const QString& key) {
    return !key.isEmpty() && QFile::exists(PathOf(key));
}

QIcon Picture(const QString& key) {
    // Icons are drawn on demand and kept: start-up only pays for what it shows.
    static QHash<QString, QIcon> cache;
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;
    QIcon icon = HasPicture(key) ? QIcon(PathOf(key)) : QIcon();
    cache.insert(key, icon);
    return icon;
}

QPixmap PicturePixmap(const QString& key, int size) {
    return Picture(key).pixmap(size, size);
}

}  // namespace orv::ui
