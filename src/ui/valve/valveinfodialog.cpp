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
    seStation = new QSpinBox(this);
    seStation->setObjectName(QStringLiteral("se站号"));
    seStation->setRange(1, gwreg::MaxStation);
    f->addRow(QStringLiteral("阀门站号："), seStation);
    const int width = fontMetrics().horizontalAdvance(QStringLiteral("一号换热站东区三单元")) + 24;
    leValveName = new QLineEdit(this);
    leValveName->setObjectName(QStringLiteral("le阀门名称"));
    leValveName->setMaxLength(100);
    leValveName->setMinimumWidth(width);
    f->addRow(QStringLiteral("阀门名称："), leValveName);
    leCategory = new QLineEdit(this);
    leCategory->setObjectName(QStringLiteral("le所属分类"));
    leCategory->setMaxLength(100);
    leCategory->setMinimumWidth(width);
    f->addRow(QStringLiteral("阀门所属分类："), leCategory);
    outer->addLayout(f);
    outer->addWidget(FormOkCancelButtons(this));
}

void ValveInfoDialog::setValve(int station, const QString& name, const QString& category,
                               bool stationFixed) {
    seStation->setValue(station);
    seStation->setReadOnly(stationFixed);
    seStation->setButtonSymbols(stationFixed ? QAbstractSpinBox::NoButtons
                                             : QAbstractSpinBox::UpDownArrows);
    leValveName->setText(name);
    leCategory->setText(category);
}

int ValveInfoDialog::station() const {
    return seStation->value();
}

QString ValveInfoDialog::name() const {
    return leValveName->text();
}

QString ValveInfoDialog::category() const {
    return leCategory->text();
}
