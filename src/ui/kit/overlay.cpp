/*
 * Covers a window with a dimmed backdrop and places a panel where the subclass's panelGeometry
 * says: ModalDialog centres a width-capped panel, Drawer pins one to the right edge. A
 * process-wide stack of open overlays decides which one is topmost and may react to Escape and
 * backdrop clicks, and a short history of focused widgets backs up focus restoration. open records
 * the previous focus, pushes onto the stack and moves focus into the panel; close removes from the
 * stack, hides, restores the focus and only then emits closed. ConfirmDialog closes itself before
 * emitting confirmed or cancelled.
 */
#include "ui/kit/overlay.h"

#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

// Newest open overlay last; open appends, while close and the destructor remove, so a destroyed
// overlay never stays on the stack.
QList<Overlay *> &openStack()
{
    static QList<Overlay *> stack;
    return stack;
}

// The last five focused controls, newest last, for returning the focus when the control that had
// it before an overlay opened is gone.
QList<QPointer<QWidget>> &focusHistory()
{
    // The history is filled by a focusChanged connection made once, on the first call.
    static QList<QPointer<QWidget>> history;
    static const bool tracking = [] {
        QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget *, QWidget *now) {
            if (!now)
                return;
            auto &h = focusHistory();
            // Removing the new widget before appending keeps each widget at most once and moves a
            // refocused one to the end; deleted widgets are pruned on the same pass.
            h.removeIf([now](const QPointer<QWidget> &w) { return w.isNull() || w == now; });
            h.append(now);
            while (h.size() > 5)
                h.removeFirst();
        });
        return true;
    }();
    Q_UNUSED(tracking);
    return history;
}

} // namespace

Overlay::Overlay(QWidget *window) : QWidget(window)
{
    focusHistory(); // start tracking before the first overlay needs it
    setAttribute(Qt::WA_StyledBackground, false);
    panel_ = new QFrame(this);
    panel_->setObjectName(QStringLiteral("overlayPanelFrame"));
    // A focusable panel can hold the focus itself when it contains no focusable control.
    panel_->setFocusPolicy(Qt::StrongFocus);
    panel_->installEventFilter(this);
    // Watching the window lets the overlay follow its resizes while open.
    window->installEventFilter(this);
    hide();
}

Overlay::~Overlay()
{
    openStack().removeAll(this);
}

QList<Overlay *> Overlay::openOverlays()
{
    return openStack();
}

bool Overlay::isTopmost() const
{
    return !openStack().isEmpty() && openStack().last() == this;
}

void Overlay::open(QWidget *initialFocus)
{
    // A second open is ignored, so the first recorded focus is kept and the overlay is not pushed
    // twice.
    if (open_)
        return;
    open_ = true;
    // Captured before the overlay is shown and focus moves into the panel.
    previousFocus_ = QApplication::focusWidget();
    openStack().append(this);
    setGeometry(parentWidget()->rect());
    panel_->setGeometry(panelGeometry());
    // Raised above its siblings, including earlier overlays on the same window, so the newest one
    // is drawn and clicked on top.
    raise();
    show();
    QWidget *target = initialFocus;
    if (!target) {
        const auto controls = focusableControls();
        target = controls.isEmpty() ? panel_ : controls.first();
    }
    target->setFocus(Qt::OtherFocusReason);
}

void Overlay::close()
{
    if (!open_)
        return;
    // Close ignores dismissible_; that flag only gates Escape and backdrop clicks.
    open_ = false;
    openStack().removeAll(this);
    hide();
    restoreFocus();
    // Emitted after the focus is restored, so a closed handler sees the focus already back outside
    // the overlay.
    Q_EMIT closed();
}

void Overlay::restoreFocus()
{
    // previousFocus_ is a QPointer, so a deleted widget reads as null; a hidden one is skipped
    // too.
    if (previousFocus_ && previousFocus_->isVisible()) {
        previousFocus_->setFocus(Qt::OtherFocusReason);
        return;
    }
    const auto &history = focusHistory();
    for (auto it = history.crbegin(); it != history.crend(); ++it) {
        QWidget *w = *it;
        // Newest first; widgets inside this overlay are skipped. If nothing qualifies, the focus
        // stays where Qt left it.
        if (w && w->isVisible() && !isAncestorOf(w)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

QList<QWidget *> Overlay::focusableControls() const
{
    QList<QWidget *> controls;
    for (QWidget *w : panel_->findChildren<QWidget *>()) {
        // The TabFocus bit is set in TabFocus, StrongFocus and WheelFocus alike, so all three
        // count.
        if (w->isVisibleTo(panel_) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            controls.append(w);
    }
    // Tab order is the order of the focus chain.
    QList<QWidget *> ordered;
    QWidget *w = panel_->nextInFocusChain();
    // The bound of controls.size() + 64 steps ends the walk even if the chain cycles without
    // coming back to the panel.
    while (w && w != panel_ && ordered.size() < controls.size() + 64) {
        if (controls.contains(w) && !ordered.contains(w))
            ordered.append(w);
        w = w->nextInFocusChain();
    }
    // When the walk finds none of the controls, their findChildren order is used instead.
    return ordered.isEmpty() ? controls : ordered;
}

bool Overlay::focusNextPrevChild(bool next)
{
    const auto controls = focusableControls();
    if (controls.isEmpty()) {
        panel_->setFocus(Qt::TabFocusReason);
        return true;
    }
    const int current = controls.indexOf(QApplication::focusWidget());
    const int count = controls.size();
    // Wraps at both ends: with 3 controls and the focus on index 2, Tab gives (2 + 1 + 3) % 3 = 0,
    // and Shift+Tab from 0 gives (0 − 1 + 3) % 3 = 2. With the focus outside the list, Tab starts
    // at the first and Shift+Tab at the last.
    const int target = current < 0 ? (next ? 0 : count - 1) : (current + (next ? 1 : -1) + count) % count;
    controls.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Returning true every time keeps Qt's own focus chain from leaving the panel.
    return true;
}

bool Overlay::event(QEvent *e)
{
    if (e->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(e);
        if (key->key() == Qt::Key_Escape) {
            // Escape is consumed whether or not this overlay closes, so it never reaches widgets
            // beneath.
            if (isTopmost() && dismissible_)
                close();
            return true;
        }
    }
    // Accepting the override makes Escape arrive as a key press instead of firing an application
    // shortcut bound to it.
    if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape) {
        e->accept();
        return true;
    }
    return QWidget::event(e);
}

bool Overlay::eventFilter(QObject *watched, QEvent *e)
{
    // A press inside the panel is not a backdrop click.
    if (watched == panel_ && e->type() == QEvent::MouseButtonPress)
        return true;
    // A closed overlay ignores resizes and takes the window's size on its next open.
    if (watched == parentWidget() && e->type() == QEvent::Resize && open_) {
        setGeometry(parentWidget()->rect());
        panel_->setGeometry(panelGeometry());
    }
    return QWidget::eventFilter(watched, e);
}

void Overlay::mousePressEvent(QMouseEvent *e)
{
    // Only presses on the backdrop arrive here: the panel takes its own.
    if (isTopmost() && dismissible_)
        close();
    // Accepted so the press does not reach the window underneath.
    e->accept();
}

void Overlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), ThemeController::tokens().backdrop);
}

ModalDialog::ModalDialog(QWidget *window, const QString &titleKey, Size size)
    : Overlay(window), size_(size), titleKey_(titleKey)
{
    panel()->setProperty("kitPanel", true);
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    title_ = new QLabel(panel());
    title_->setObjectName(QStringLiteral("dialogTitleLabel"));
    title_->setProperty("kitRole", QStringLiteral("title"));
    title_->setWordWrap(true);
    layout->addWidget(title_);
    content_ = new QVBoxLayout;
    layout->addLayout(content_, 1);
    footer_ = new QHBoxLayout;
    footer_->addStretch(1);
    layout->addLayout(footer_);
    // The panel's accessible name follows the translated title on every language change.
    onLanguageChange(this, [this] {
        title_->setText(i18n::tr(titleKey_, titleOptions_));
        panel()->setAccessibleName(title_->text());
    });
}

void ModalDialog::setTitleKey(const QString &key, const QVariantHash &options)
{
    titleKey_ = key;
    titleOptions_ = options;
    title_->setText(i18n::tr(titleKey_, titleOptions_));
    panel()->setAccessibleName(title_->text());
}

QRect ModalDialog::panelGeometry() const
{
    // Widths in pixels: Small 400, Medium 560, Large 800, ExtraLarge 1160.
    const int wanted = size_ == Size::Small ? 400
        : size_ == Size::Medium             ? 560
        : size_ == Size::Large              ? 800
                                            : 1160;
    // A 16 px margin is kept on each side: in a 500 px wide window a Medium dialog gets 468 px.
    const int w = std::min(wanted, width() - 32);
    const int h = std::min(panel()->sizeHint().height(), height() - 32);
    // Centred horizontally and placed at a third of the free height, never closer than 16 px to
    // the top: a 300 px panel in a 900 px window starts at 600 / 3 = 200.
    return QRect((width() - w) / 2, std::max(16, (height() - h) / 3), w, h);
}

ConfirmDialog::ConfirmDialog(QWidget *window, const QString &titleKey, const QString &descriptionKey,
                             Variant variant, const QString &confirmKey, const QString &cancelKey)
    : ModalDialog(window, titleKey, Size::Small)
{
    description_ = new QLabel(panel());
    description_->setObjectName(QStringLiteral("confirmDescriptionLabel"));
    description_->setWordWrap(true);
    description_->setProperty("kitRole", QStringLiteral("muted"));
    contentLayout()->addWidget(description_);
    cancel_ = new Button(cancelKey.isEmpty() ? QStringLiteral("common.cancel") : cancelKey,
                         Button::Variant::Secondary, panel());
    cancel_->setObjectName(QStringLiteral("confirmCancelButton"));
    // The catalogue has no generic "Confirm"; callers normally name their action.
    const QString confirm = confirmKey.isEmpty() ? QStringLiteral("common.confirm") : confirmKey;
    // Created without text; the language hook below sets it, passing "Confirm" as the defaultValue
    // option.
    confirm_ = new Button(
        QString(), variant == Variant::Danger ? Button::Variant::Danger : Button::Variant::Primary, panel());
    confirm_->setObjectName(QStringLiteral("confirmActionButton"));
    footerLayout()->addWidget(cancel_);
    footerLayout()->addWidget(confirm_);
    // Tied to confirm_'s lifetime; with an empty descriptionKey the text is left to
    // setDescription.
    onLanguageChange(confirm_, [this, confirm, descriptionKey] {
        confirm_->setTextKey(confirm, { { QStringLiteral("defaultValue"), QStringLiteral("Confirm") } });
        if (!descriptionKey.isEmpty())
            description_->setText(i18n::tr(descriptionKey));
    });
    // Each button closes the dialog first and then emits its signal, so listeners see it already
    // closed.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        close();
        Q_EMIT cancelled();
    });
    connect(confirm_, &QPushButton::clicked, this, [this] {
        close();
        Q_EMIT confirmed();
    });
}

void ConfirmDialog::setDescription(const QString &text)
{
    description_->setText(text);
}

void ConfirmDialog::setConfirmEnabled(bool enabled)
{
    confirm_->setEnabled(enabled);
}

Drawer::Drawer(QWidget *window, const QString &titleKey, int width) : Overlay(window), width_(width)
{
    panel()->setProperty("kitDrawer", true);
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(20, 16, 16, 16);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(panel());
    title->setObjectName(QStringLiteral("drawerTitleLabel"));
    title->setProperty("kitRole", QStringLiteral("title"));
    auto *closeButton = new IconButton(QStringLiteral("x"), QStringLiteral("common.close"), panel());
    closeButton->setObjectName(QStringLiteral("drawerCloseButton"));
    header->addWidget(title, 1);
    header->addWidget(closeButton);
    layout->addLayout(header);
    content_ = new QVBoxLayout;
    layout->addLayout(content_, 1);
    // The close button calls close directly, so it works even when the drawer is not dismissible.
    connect(closeButton, &QToolButton::clicked, this, &Overlay::close);
    onLanguageChange(title, [this, title, titleKey] {
        title->setText(i18n::tr(titleKey));
        panel()->setAccessibleName(title->text());
    });
}

QRect Drawer::panelGeometry() const
{
    // The drawer is never wider than the window and always spans its full height at the right
    // edge.
    const int w = std::min(width_, width());
    return QRect(width() - w, 0, w, height());
}

} // namespace menvo::ui
