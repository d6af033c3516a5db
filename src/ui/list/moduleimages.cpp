/*
 * Supplies the module images by index and the program icon. Both are built once, on first use,
 * from the application's style icons or by painting. The lists are static locals, so the first
 * call needs a QApplication to exist.
 */
#include "ui/list/moduleimages.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QVector>

namespace {
// The order of this array fixes the image index that modules store, so entries may only be
// appended.
const QStyle::StandardPixmap kImages[] = {
    QStyle::SP_ComputerIcon,      QStyle::SP_DriveNetIcon,           QStyle::SP_DriveHDIcon,
    QStyle::SP_DirIcon,           QStyle::SP_FileDialogDetailedView, QStyle::SP_MessageBoxWarning,
    QStyle::SP_DialogApplyButton,
};

const QVector<QIcon>& Images() {
    // Built once, on the first call. QApplication::style() must already be available by then.
    static const QVector<QIcon> kList = [] {
        QVector<QIcon> out;
        for (QStyle::StandardPixmap sp : kImages) out << QApplication::style()->standardIcon(sp);
        return out;
    }();
    return kList;
}
}  // namespace

QIcon ModuleImage(int index) {
    // An index outside the list gives a null icon, not an error.
    if (index < 0 || index >= Images().size()) return {};
    return Images().at(index);
}

int ModuleImageCount() {
    return int(Images().size());
}

QIcon ProgramIcon() {
    static const QIcon kIcon = [] {
        // A drawn icon: the program ships no image files.
        QIcon i;
        // Three sizes are drawn into one icon, so Qt picks the nearest size for each place it is
        // shown.
        for (int size : {16, 32, 64}) {
            QPixmap pm(size, size);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(QColor(0x1f, 0x5f, 0xa8));
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
            p.setBrush(Qt::white);
            // One unit is an eighth of the side. For size 32 the unit is 4, the bars span x 4..28
            // at y 8..12 and y 20..24, and the middle bar spans x 14..18, y 12..20, joining them.
            const double u = size / 8.0;
            p.drawRect(QRectF(u, 2 * u, 6 * u, u));
            p.drawRect(QRectF(u, 5 * u, 6 * u, u));
            p.drawRect(QRectF(3.5 * u, 3 * u, u, 2 * u));
            // The painter must end before the pixmap is copied into the icon.
            p.end();
            i.addPixmap(pm);
        }
        return i;
    }();
    return kIcon;
}
