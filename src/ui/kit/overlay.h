#pragma once

#include <QFrame>
#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;
class QHBoxLayout;

namespace menvo::ui {

class Button;

// A layer over a window: a dimmed backdrop and a panel. Focus is trapped in the panel (Tab and
// Shift+Tab cycle among its controls); Escape closes only the topmost open overlay; a click on
// the backdrop closes. On close, focus returns to the control that had it before, else to the
// most recent of the last five focused controls that still exists.
class Overlay : public QWidget
{
    Q_OBJECT
public:
    explicit Overlay(QWidget *window);
    ~Overlay() override;

    // `initialFocus` is given the focus on open; else the first focusable control, else the panel.
    void open(QWidget *initialFocus = nullptr);
    void close();
    bool isOpen() const { return open_; }
    bool isTopmost() const;
    QFrame *panel() const { return panel_; }

    // Backdrop click and Escape; a busy dialog refuses them.
    void setDismissible(bool dismissible) { dismissible_ = dismissible; }

    static QList<Overlay *> openOverlays();

Q_SIGNALS:
    void closed();

protected:
    virtual QRect panelGeometry() const = 0;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QList<QWidget *> focusableControls() const;
    void restoreFocus();

    QFrame *panel_;
    QPointer<QWidget> previousFocus_;
    bool open_ = false;
    bool dismissible_ = true;
};

// A centred modal dialog: title, content, optional footer; small, medium or large.
class ModalDialog : public Overlay
{
    Q_OBJECT
public:
    enum class Size
    {
        Small,
        Medium,
        Large,
        ExtraLarge // forms with a live result beside their inputs
    };
    ModalDialog(QWidget *window, const QString &titleKey, Size size = Size::Medium);

    void setTitleKey(const QString &key, const QVariantHash &options = {});
    QVBoxLayout *contentLayout() const { return content_; }
    QHBoxLayout *footerLayout() const { return footer_; }
    Size size() const { return size_; }

protected:
    QRect panelGeometry() const override;

private:
    QLabel *title_;
    QVBoxLayout *content_;
    QHBoxLayout *footer_;
    Size size_;
    QString titleKey_;
    QVariantHash titleOptions_;
};

// A confirmation on top of ModalDialog: description, confirm ("Confirm" unless given) and cancel
// ("Cancel" unless given), in the danger or warning style.
class ConfirmDialog : public ModalDialog
{
    Q_OBJECT
public:
    enum class Variant
    {
        Danger,
        Warning
    };
    ConfirmDialog(QWidget *window, const QString &titleKey, const QString &descriptionKey,
                  Variant variant = Variant::Danger, const QString &confirmKey = {},
                  const QString &cancelKey = {});

    void setDescription(const QString &text);
    void setConfirmEnabled(bool enabled);
    Button *confirmButton() const { return confirm_; }
    Button *cancelButton() const { return cancel_; }

Q_SIGNALS:
    void confirmed();
    void cancelled();

private:
    QLabel *description_;
    Button *confirm_;
    Button *cancel_;
};

// A side panel anchored to the right with a title and a "Close" button.
class Drawer : public Overlay
{
    Q_OBJECT
public:
    Drawer(QWidget *window, const QString &titleKey, int width = 420);
    QVBoxLayout *contentLayout() const { return content_; }

protected:
    QRect panelGeometry() const override;

private:
    QVBoxLayout *content_;
    int width_;
};

} // namespace menvo::ui
