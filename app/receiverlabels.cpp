#include "receiverlabels.h"

#include "applogging.h"
#include "ui_bmainwindow.h"

#include <QFontMetrics>
#include <QLabel>

namespace {

// Room beside the widest status text, so that it never touches the label's edges.
constexpr int StatusTextPaddingPx = 16;
// What the port label keeps however large the status label's font.
constexpr int MinPortLabelWidthPx = 60;
// The note's line, under the labels' row, in the window's last pixels.
constexpr int NoteTopPx = 342;
constexpr int NoteHeightPx = 16;

} // namespace

ReceiverLabels::ReceiverLabels(Ui::BMainWindow *ui)
    : ui(ui)
{
    fixWidths();
    note = new QLabel(ui->centralWidget);
    note->setGeometry(ui->layoutWidget->x(), NoteTopPx, ui->layoutWidget->width(), NoteHeightPx);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("color: #b34700"));
}

void ReceiverLabels::fixWidths()
{
    // Each label keeps one width whatever it says, so that neither moves: the status label
    // as wide as its widest text, the port label the rest of the row.
    QLabel *status = ui->RecieverStatus_lbl;
    const QFontMetrics metrics(status->font());
    int widest = 0;
    for (const QString &text : receiverstate::statusTexts())
        widest = qMax(widest, metrics.horizontalAdvance(text));
    const int row = ui->layoutWidget->width() - ui->gridLayout->horizontalSpacing();
    status->setFixedWidth(qMin(widest + StatusTextPaddingPx, row - MinPortLabelWidthPx));
    ui->RecieverCOM_lbl->setFixedWidth(row - status->maximumWidth());
}

QString ReceiverLabels::elidedPortText(const QString &text) const
{
    QLabel *port = ui->RecieverCOM_lbl;
    return QFontMetrics(port->font()).elidedText(text, Qt::ElideMiddle, port->maximumWidth());
}

void ReceiverLabels::draw(const ReceiverDisplay &shown)
{
    ui->RecieverCOM_lbl->setText(elidedPortText(shown.portText));
    ui->RecieverCOM_lbl->setToolTip(shown.portToolTip);
    QLabel *status = ui->RecieverStatus_lbl;
    if (status->text() != shown.statusText)
        qCDebug(lcApp).noquote() << "status:" << shown.statusText;
    status->setText(shown.statusText);
    status->setStyleSheet(shown.statusStyleSheet);
    if (note->text() != shown.note && !shown.note.isEmpty())
        qCWarning(lcApp).noquote() << "window note:" << shown.note;
    note->setText(shown.note);
}
