/*
 * Builds the main window's fixed-layout form: a picture above a row of two text labels. setupUi()
 * creates the widgets under the window it is given, then calls retranslateUi() for the texts. It
 * must run once, before anything uses the pointers, which have no initial value. The window's
 * children are freed with it, so nothing here deletes them.
 */
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtGui/QFont>
#include <QtGui/QPixmap>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QWidget>

QT_BEGIN_NAMESPACE

// The main window's form: pointers to the window's child objects, owned by Qt parenthood.
class Ui_BMainWindow
{
public:
    QWidget *centralWidget;
    QWidget *layoutWidget;
    QGridLayout *gridLayout;
    QLabel *RecieverStatus_lbl;
    QLabel *RecieverCOM_lbl;
    QLabel *label;

    void setupUi(QMainWindow *BMainWindow)
    {
        if (BMainWindow->objectName().isEmpty())
            BMainWindow->setObjectName(QString::fromUtf8("BMainWindow"));
        BMainWindow->resize(410, 360);
        BMainWindow->setMinimumSize(QSize(410, 360));
        // Minimum and maximum height are both 360, so only the width can change, from 410 to 430.
        BMainWindow->setMaximumSize(QSize(430, 360));
        centralWidget = new QWidget(BMainWindow);
        centralWidget->setObjectName(QString::fromUtf8("centralWidget"));
        layoutWidget = new QWidget(centralWidget);
        layoutWidget->setObjectName(QString::fromUtf8("layoutWidget"));
        // Placed by hand, outside a layout: the row stays 391 wide when the window grows. It
        // starts at 320, below the picture's end at 10 + 301 = 311.
        layoutWidget->setGeometry(QRect(10, 320, 391, 21));
        gridLayout = new QGridLayout(layoutWidget);
        gridLayout->setSpacing(6);
        gridLayout->setObjectName(QString::fromUtf8("gridLayout"));
        gridLayout->setContentsMargins(0, 0, 0, 0);
        RecieverStatus_lbl = new QLabel(layoutWidget);
        RecieverStatus_lbl->setObjectName(QString::fromUtf8("RecieverStatus_lbl"));
        RecieverStatus_lbl->setAlignment(Qt::AlignCenter);
        // Spans columns 0 and 1; the other label takes column 2.
        gridLayout->addWidget(RecieverStatus_lbl, 0, 0, 1, 2);
        RecieverCOM_lbl = new QLabel(layoutWidget);
        RecieverCOM_lbl->setObjectName(QString::fromUtf8("RecieverCOM_lbl"));
        QFont font;
        font.setPointSize(8);
        RecieverCOM_lbl->setFont(font);
        RecieverCOM_lbl->setAlignment(Qt::AlignCenter);
        gridLayout->addWidget(RecieverCOM_lbl, 0, 2, 1, 1);
        label = new QLabel(centralWidget);
        label->setObjectName(QString::fromUtf8("label"));
        label->setGeometry(QRect(10, 10, 391, 301));
        label->setPixmap(QPixmap(QString::fromUtf8(":/new/prefix1/veltra_logo.png")));
        // Stretches the picture to the label's 391 x 301 without keeping its proportions.
        label->setScaledContents(true);
        BMainWindow->setCentralWidget(centralWidget);

        retranslateUi(BMainWindow);

        // Matches slots named on_<object>_<signal> to children by object name, so the names must
        // be set by now.
        QMetaObject::connectSlotsByName(BMainWindow);
    }

    // Also puts both status labels back to their starting texts, so a later call overwrites
    // whatever state they show.
    void retranslateUi(QMainWindow *BMainWindow)
    {
        BMainWindow->setWindowTitle(QCoreApplication::translate("BMainWindow", "Veltra", nullptr));
        RecieverStatus_lbl->setText(
            QCoreApplication::translate("BMainWindow", "Not present", nullptr));
        RecieverCOM_lbl->setText(QCoreApplication::translate("BMainWindow", "NONE", nullptr));
        label->setText(QString());
    }
};

namespace Ui {
class BMainWindow : public Ui_BMainWindow
{
};
} // namespace Ui

QT_END_NAMESPACE
