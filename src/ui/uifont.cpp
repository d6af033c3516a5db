/*
 * Sets the application-wide font to a family that covers Simplified Chinese. Common Chinese font
 * names that are not installed are mapped to that family.
 */
#include "ui/uifont.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include "common/langfunc.h"

void ApplyUiFont() {
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    QString family;
    // The candidates are tried in order, and the first listed for Simplified Chinese wins; names
    // are compared without regard to case.
    for (const QString& wanted : {gLangInfo.fontName, QStringLiteral("WenQuanYi Micro Hei"),
                                  QStringLiteral("Noto Sans CJK SC")}) {
        if (chinese.contains(wanted, Qt::CaseInsensitive)) {
            family = wanted;
            break;
        }
    }
    // Failing those, any Simplified Chinese family is used. With none at all, the default family
    // stays.
    if (family.isEmpty() && !chinese.isEmpty()) family = chinese.first();
    QFont font = QApplication::font();
    if (!family.isEmpty()) {
        font.setFamily(family);
        // The windows name the fonts of the system they were drawn on.
        for (const char* name : {"宋体", "微软雅黑", "黑体", "SimSun", "Microsoft YaHei", "SimHei"})
            if (!QFontDatabase::hasFamily(QString::fromUtf8(name)))
                QFont::insertSubstitution(QString::fromUtf8(name), family);
    }
    // Skipped for pixel-sized fonts, whose pointSize is -1. Example: 9 with an offset of -4 gives
    // 6, and -5 also gives 6 because of qMax.
    if (gLangInfo.adjFontSize != 0 && font.pointSize() > 0)
        font.setPointSize(qMax(6, font.pointSize() + gLangInfo.adjFontSize));
    QApplication::setFont(font);
}
