// IncomingPanel: the small frameless window that offers a ringing call while the main window is
// out of sight: the caller and the "Atender" and "Recusar" buttons, each carrying the call's id
// (property "incoming"). It never takes the focus. Main thread only.
#pragma once

#include <QString>
#include <QWidget>

class QPushButton;
class QScreen;

class IncomingPanel : public QWidget {
    Q_OBJECT

public:
    // A panel for the call `id` from `caller` ("" for a withheld number), not yet shown.
    IncomingPanel(const QString &id, const QString &caller);

    // Shows the panel near the top-right corner of `screen`'s available area, without activating.
    void present(QScreen *screen);

    QPushButton *answerButton() const { return answer_; }
    QPushButton *declineButton() const { return decline_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPushButton *answer_ = nullptr;
    QPushButton *decline_ = nullptr;
};
