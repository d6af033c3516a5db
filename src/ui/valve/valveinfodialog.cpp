/*
 * Builds a form with a station spin box and two text fields. setValve fills them before the dialog
 * is shown, and the three getters read them back once it is accepted. The station can be locked so
 * that editing an existing valve keeps its number.
 */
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
    seStation_ = new QSpinBox(this);
    seStation_->setObjectName(QStringLiteral("se站号"));
    // The spin box clamps any value setValve passes to the range 1 to gwreg::kMaxStation, so
    // station() always returns a number in that range.
    seStation_->setRange(1, gwreg::kMaxStation);
    f->addRow(QStringLiteral("阀门站号："), seStation_);
    // Both text fields share one minimum width: the advance of a sample ten-character name plus 24
    // pixels of margin, so typical names show without scrolling.
    const int width = fontMetrics().horizontalAdvance(QStringLiteral("一号换热站东区三单元")) + 24;
    leValveName_ = new QLineEdit(this);
    leValveName_->setObjectName(QStringLiteral("le阀门名称"));
    leValveName_->setMaxLength(100);
    leValveName_->setMinimumWidth(width);
    f->addRow(QStringLiteral("阀门名称："), leValveName_);
    leCategory_ = new QLineEdit(this);
    leCategory_->setObjectName(QStringLiteral("le所属分类"));
    leCategory_->setMaxLength(100);
    leCategory_->setMinimumWidth(width);
    f->addRow(QStringLiteral("阀门所属分类："), leCategory_);
    outer->addLayout(f);
    outer->addWidget(FormOkCancelButtons(this));
}

void ValveInfoDialog::setValve(int station, const QString& name, const QString& category,
                               bool stationFixed) {
    seStation_->setValue(station);
    // A locked station is read-only and loses its arrows, so neither typing nor stepping changes
    // it. A later call with stationFixed false makes the box editable again and brings back the
    // arrows.
    seStation_->setReadOnly(stationFixed);
    seStation_->setButtonSymbols(stationFixed ? QAbstractSpinBox::NoButtons
                                              : QAbstractSpinBox::UpDownArrows);
    leValveName_->setText(name);
    leCategory_->setText(category);
}

int ValveInfoDialog::station() const {
    return seStation_->value();
}

QString ValveInfoDialog::name() const {
    return leValveName_->text();
}

QString ValveInfoDialog::category() const {
    return leCategory_->text();
}
