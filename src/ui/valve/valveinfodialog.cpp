#include "ui/valve/valveinfodialog.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "gateways/valve/valvegatewaylink.h"
#include "ui/formwidgets.h"

ValveInfoDialog::ValveInfoDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("manwarmgww"));
    setWindowTitle(QStringLiteral("设置阀门信息"));
    auto* outer = new QVBoxLayout(this);
    auto* f = new QFormLayout();
    f->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    f->setHorizontalSpacing(10);
    f->setVerticalSpacing(8);
    se站号 = new QSpinBox(this);
    se站号->setObjectName(QStringLiteral("se站号"));
    se站号->setRange(1, gwreg::MaxStation);
    f->addRow(QStringLiteral("阀门站号："), se站号);
    const int width = fontMetrics().horizontalAdvance(QStringLiteral("一号换热站东区三单元")) + 24;
    le阀门名称 = new QLineEdit(this);
    le阀门名称->setObjectName(QStringLiteral("le阀门名称"));
    le阀门名称->setMaxLength(100);
    le阀门名称->setMinimumWidth(width);
    f->addRow(QStringLiteral("阀门名称："), le阀门名称);
    le所属分类 = new QLineEdit(this);
    le所属分类->setObjectName(QStringLiteral("le所属分类"));
    le所属分类->setMaxLength(100);
    le所属分类->setMinimumWidth(width);
    f->addRow(QStringLiteral("阀门所属分类："), le所属分类);
    outer->addLayout(f);
    outer->addWidget(FormOkCancelButtons(this));
}

void ValveInfoDialog::setValve(int station, const QString& name, const QString& category,
                           bool stationFixed) {
    se站号->setValue(station);
    se站号->setReadOnly(stationFixed);
    se站号->setButtonSymbols(stationFixed ? QAbstractSpinBox::NoButtons
                                          : QAbstractSpinBox::UpDownArrows);
    le阀门名称->setText(name);
    le所属分类->setText(category);
}

int ValveInfoDialog::station() const {
    return se站号->value();
}

QString ValveInfoDialog::name() const {
    return le阀门名称->text();
}

QString ValveInfoDialog::category() const {
    return le所属分类->text();
}
