/*
 * Builds the kit's small widgets: buttons, badges, cards, screen headers, empty states, loading
 * placeholders, an avatar, a progress bar, a trend chip and a switch. Most take catalogue keys
 * instead of text and register an onLanguageChange callback that translates text and accessible
 * names again. Setters that change a key translate at once. Styling is driven by dynamic
 * properties such as "kitButton", "variant", "kitRole" and "tone". Because style sheets do not
 * re-read a changed property by themselves, several setters call repolish afterwards. The Button
 * spinner and the PlaceholderBar pulse repaint from a QVariantAnimation member's valueChanged
 * signal, and custom painting reads ThemeController::tokens() at paint time.
 */
#include "ui/kit/widgets.h"

#include "ui/kit/icons.h"
#include "ui/kit/retranslate.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QVBoxLayout>

namespace menvo::ui {

// The role is set only when it is non-empty, so a label without a role carries no "kitRole"
// property at all and matches no role selector.
QLabel *plainLabel(const QString &objectName, QWidget *parent, const QString &role, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // Plain text stops Qt's automatic rich-text detection, so typed text that looks like HTML is
    // shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!role.isEmpty())
        label->setProperty("kitRole", role);
    return label;
}

namespace {

// Secondary, and any value outside the enum, falls through to "secondary".
QString variantName(Button::Variant v)
{
    switch (v) {
    case Button::Variant::Primary:
        return QStringLiteral("primary");
    case Button::Variant::Danger:
        return QStringLiteral("danger");
    case Button::Variant::Ghost:
        return QStringLiteral("ghost");
    case Button::Variant::Secondary:
        break;
    }
    return QStringLiteral("secondary");
}

// Unpolish followed by polish makes the style evaluate property selectors again after a dynamic
// property has changed.
void repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
}

} // namespace

Button::Button(const QString &textKey, Variant variant, QWidget *parent)
    : QPushButton(parent), key_(textKey), variant_(variant)
{
    setProperty("kitButton", true);
    setProperty("variant", variantName(variant));
    setCursor(Qt::PointingHandCursor);
    // The spinner turns the loader from 0 to 360 degrees every 900 ms. A loop count of -1 repeats
    // it until stop().
    spinner_.setStartValue(0.0);
    spinner_.setEndValue(360.0);
    spinner_.setDuration(900);
    spinner_.setLoopCount(-1);
    // Each animation tick rebuilds the rotated icon frame.
    connect(&spinner_, &QVariantAnimation::valueChanged, this, [this] { refreshIcon(); });
    // An empty key means the text was set directly, so the callback leaves it alone. The stored
    // options_ keep placeholder values across language switches.
    onLanguageChange(this, [this] {
        if (!key_.isEmpty()) {
            setText(i18n::tr(key_, options_));
            setAccessibleName(text());
        }
    });
}

// The key and options are kept so that later language changes translate again with the same
// substitutions.
void Button::setTextKey(const QString &key, const QVariantHash &options)
{
    key_ = key;
    options_ = options;
    setText(i18n::tr(key_, options_));
    setAccessibleName(text());
}

void Button::setBusy(bool busy)
{
    // The early return matters. A repeated setBusy(true) would otherwise save the already-disabled
    // state, and the button would stay disabled after busy ends.
    if (busy == busy_)
        return;
    busy_ = busy;
    if (busy) {
        // The enabled state is saved here and restored on unbusy, so whatever state the button had
        // before busy comes back.
        enabledBeforeBusy_ = isEnabled();
        setEnabled(false);
        spinner_.start();
    } else {
        spinner_.stop();
        setEnabled(enabledBeforeBusy_);
    }
    setProperty("busy", busy);
    refreshIcon();
}

void Button::setIconName(const QString &name)
{
    if (name == iconName_)
        return;
    iconName_ = name;
    refreshIcon();
}

void Button::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !iconName_.isEmpty())
        refreshIcon();
}

void Button::refreshIcon()
{
    // When not busy, the icon is rebuilt with Normal and Disabled pixmaps in the palette's
    // ButtonText colours. With no name the icon is empty, which also clears a leftover spinner
    // frame.
    if (!busy_) {
        QIcon shown;
        if (!iconName_.isEmpty()) {
            const qreal ratio = devicePixelRatioF();
            shown.addPixmap(
                iconPixmap(iconName_, palette().color(QPalette::Active, QPalette::ButtonText), 16, ratio),
                QIcon::Normal);
            shown.addPixmap(
                iconPixmap(iconName_, palette().color(QPalette::Disabled, QPalette::ButtonText), 16, ratio),
                QIcon::Disabled);
        }
        setIcon(shown);
        return;
    }
    // When busy, the loader is drawn in the disabled text colour to match the disabled button.
    const QPixmap base =
        iconPixmap(QStringLiteral("loader-circle"), palette().color(QPalette::Disabled, QPalette::ButtonText),
                   16, devicePixelRatioF());
    QPixmap rotated(base.size());
    rotated.setDevicePixelRatio(base.devicePixelRatio());
    // The transparent fill keeps the corners left uncovered by the rotation clear.
    rotated.fill(Qt::transparent);
    QPainter p(&rotated);
    // rotated carries base's device pixel ratio, so painter coordinates are logical. That makes
    // (8, 8) the centre of the 16-pixel icon at any ratio, and the loader turns in place.
    p.translate(8, 8);
    p.rotate(spinner_.currentValue().toDouble());
    p.translate(-8, -8);
    p.drawPixmap(0, 0, base);
    p.end();
    setIcon(QIcon(rotated));
}

IconButton::IconButton(const QString &iconName, const QString &labelKey, QWidget *parent)
    : QToolButton(parent), iconName_(iconName), key_(labelKey)
{
    setProperty("kitIconButton", true);
    setCursor(Qt::PointingHandCursor);
    // StrongFocus makes the icon-only button reachable with Tab as well as by click.
    setFocusPolicy(Qt::StrongFocus);
    onLanguageChange(this, [this] { refresh(); });
}

void IconButton::setIconName(const QString &iconName)
{
    iconName_ = iconName;
    refresh();
}

// The icon is drawn in the button's text colour, so it is drawn again when the theme changes it.
void IconButton::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refresh();
}

void IconButton::refresh()
{
    // The label serves as both accessible name and tooltip, since the button shows no text. This
    // one call recolours and translates again on language, palette, style and icon changes.
    setIcon(ui::icon(iconName_, palette().color(QPalette::ButtonText)));
    const QString label = i18n::tr(key_);
    setAccessibleName(label);
    setToolTip(label);
}

Badge::Badge(const QString &text, Variant variant, QWidget *parent) : QLabel(text, parent), variant_(variant)
{
    setProperty("kitBadge", true);
    // The constructor goes through setVariant so the initial variant also sets the property and
    // repolishes.
    setVariant(variant);
}

void Badge::setVariant(Variant variant)
{
    variant_ = variant;
    // The array is indexed by the enum's underlying value, so its order must match Success,
    // Warning, Neutral, Danger. For example, Danger is 3 and selects "danger".
    static const char *names[] = { "success", "warning", "neutral", "danger" };
    setProperty("variant", QLatin1String(names[static_cast<int>(variant)]));
    repolish(this);
}

Card::Card(const QString &titleKey, const QString &iconName, QWidget *parent) : QFrame(parent)
{
    setProperty("kitCard", true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(12);
    // Without a title key no header row is built, header_ stays null and iconName is ignored.
    if (!titleKey.isEmpty()) {
        auto *header = new QHBoxLayout;
        header_ = header;
        if (!iconName.isEmpty()) {
            auto *iconLabel = new QLabel(this);
            iconLabel->setObjectName(QStringLiteral("cardIconLabel"));
            iconLabel->setPixmap(
                iconPixmap(iconName, palette().color(QPalette::WindowText), 18, devicePixelRatioF()));
            header->addWidget(iconLabel);
        }
        auto *title = new QLabel(this);
        title->setObjectName(QStringLiteral("cardTitleLabel"));
        title->setProperty("kitRole", QStringLiteral("title"));
        header->addWidget(title, 1);
        outer->addLayout(header);
        // The callback is owned by the title label. titleKey is captured by value because the
        // constructor's reference argument would dangle. The card's accessible name follows the
        // heading.
        onLanguageChange(title, [this, title, titleKey] {
            title->setText(i18n::tr(titleKey));
            setAccessibleName(title->text());
        });
    }
    // The content layout is added after the header so content sits below it.
    content_ = new QVBoxLayout;
    outer->addLayout(content_);
}

void Card::setDanger(bool danger)
{
    // False sets an empty string, which clears the tone for style selectors.
    setProperty("tone", danger ? QStringLiteral("danger") : QString());
    repolish(this);
}

ScreenHeader::ScreenHeader(const QString &titleKey, const QString &actionKey, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(16);
    auto *title = new QLabel(this);
    title->setObjectName(QStringLiteral("screenTitleLabel"));
    title->setProperty("kitRole", QStringLiteral("heading"));
    titles->addWidget(title);
    count_ = new QLabel(this);
    count_->setProperty("kitRole", QStringLiteral("muted"));
    titles->addWidget(count_);
    row->addLayout(titles, 1);
    // The action button is always created. Passing an empty key leaves its text unmanaged by
    // language changes.
    action_ = new Button(actionKey, Button::Variant::Primary, this);
    // AlignTop keeps the button level with the title rather than centred against title and count.
    row->addWidget(action_, 0, Qt::AlignTop);
    onLanguageChange(title, [title, titleKey] { title->setText(i18n::tr(titleKey)); });
}

EmptyState::EmptyState(const QString &titleKey, const QString &hintKey, const QString &actionKey,
                       QWidget *parent)
    : QWidget(parent), titleKey_(titleKey)
{
    auto *layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("emptyTitleLabel"));
    title_->setProperty("kitRole", QStringLiteral("title"));
    title_->setAlignment(Qt::AlignCenter);
    // Titles may quote what the user typed ("No foods match "…""): never read as markup.
    title_->setTextFormat(Qt::PlainText);
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("emptyHintLabel"));
    hint_->setProperty("kitRole", QStringLiteral("muted"));
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setWordWrap(true);
    // Without a hint key the hint stays hidden and is never filled.
    hint_->setVisible(!hintKey.isEmpty());
    layout->addWidget(title_);
    layout->addWidget(hint_);
    // Without an action key action_ stays null, so actionButton() may return nullptr.
    if (!actionKey.isEmpty()) {
        action_ = new Button(actionKey, Button::Variant::Primary, this);
        action_->setObjectName(QStringLiteral("emptyActionButton"));
        layout->addWidget(action_, 0, Qt::AlignCenter);
        connect(action_, &QPushButton::clicked, this, &EmptyState::actionTriggered);
    }
    // The title is read from titleKey_ and titleOptions_, not captured, so a key set later by
    // setTitleKey survives language changes.
    onLanguageChange(this, [this, hintKey] {
        title_->setText(i18n::tr(titleKey_, titleOptions_));
        if (!hintKey.isEmpty())
            hint_->setText(i18n::tr(hintKey));
        setAccessibleName(title_->text());
    });
}

void EmptyState::setTitleKey(const QString &key, const QVariantHash &options)
{
    titleKey_ = key;
    titleOptions_ = options;
    title_->setText(i18n::tr(titleKey_, titleOptions_));
    setAccessibleName(title_->text());
}

PlaceholderBar::PlaceholderBar(int height, QWidget *parent) : QWidget(parent), height_(height)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(i18n::tr(QStringLiteral("common.loading")));
    // Opacity goes 0.45 → 1.0 at the midpoint → 0.45 over 1.4 s, looping forever.
    pulse_.setStartValue(0.45);
    pulse_.setKeyValueAt(0.5, 1.0);
    pulse_.setEndValue(0.45);
    pulse_.setDuration(1400);
    pulse_.setLoopCount(-1);
    // qOverload selects the no-argument update() among QWidget's overloads.
    connect(&pulse_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    pulse_.start();
}

QSize PlaceholderBar::sizeHint() const
{
    // The width of 120 is only a hint. The Expanding horizontal policy lets the bar stretch, while
    // Fixed vertical keeps height_.
    return { 120, height_ };
}

void PlaceholderBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pulse value and theme colour are read on every paint, so a theme switch shows on the
    // next frame.
    p.setOpacity(pulse_.currentValue().toDouble());
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeController::tokens().skeleton);
    p.drawRoundedRect(rect(), 4, 4);
}

SkeletonRows::SkeletonRows(int rows, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(14);
    // A row count of zero or less creates no bars. Object names number from 0 (skeletonRow0Bar,
    // …).
    for (int i = 0; i < rows; ++i) {
        auto *bar = new PlaceholderBar(14, this);
        bar->setObjectName(QStringLiteral("skeletonRow%1Bar").arg(i));
        layout->addWidget(bar);
    }
    onLanguageChange(this, [this] { setAccessibleName(i18n::tr(QStringLiteral("common.loading"))); });
}

int SkeletonRows::rowCount() const
{
    // Only direct PlaceholderBar children are counted, which are the bars created in the
    // constructor.
    return findChildren<PlaceholderBar *>(Qt::FindDirectChildrenOnly).size();
}

Avatar::Avatar(int size, QWidget *parent) : QWidget(parent), size_(size), initial_(QStringLiteral("?"))
{
    setFixedSize(size, size);
    setAccessibleName(initial_);
}

// The trimmed full name is tried first, then the trimmed e-mail. For example, ("  ada", "") gives
// "A", ("", "bob@x") gives "B", and both blank gives "?".
QString Avatar::initialFor(const QString &fullName, const QString &email)
{
    for (const QString &source : { fullName.trimmed(), email.trimmed() }) {
        if (!source.isEmpty()) {
            // A whole user-perceived letter: a surrogate pair stays together.
            const int length = source.at(0).isHighSurrogate() && source.size() > 1 ? 2 : 1;
            return source.left(length).toUpper();
        }
    }
    return QStringLiteral("?");
}

void Avatar::setPerson(const QString &fullName, const QString &email)
{
    initial_ = initialFor(fullName, email);
    const QString name = fullName.trimmed().isEmpty() ? email.trimmed() : fullName.trimmed();
    // The accessible name prefers the whole name, then the e-mail, and only falls back to the
    // initial.
    setAccessibleName(name.isEmpty() ? initial_ : name);
    update();
}

void Avatar::setImage(const QPixmap &image)
{
    image_ = image;
    update();
}

void Avatar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    if (!image_.isNull()) {
        // A set image replaces the initial entirely and is clipped to the circle.
        p.setClipPath(circle);
        p.drawPixmap(rect(), image_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
        return;
    }
    const ThemeTokens &t = ThemeController::tokens();
    p.fillPath(circle, t.primary);
    QFont f = font();
    // The font is two fifths of the diameter using integer division. For example, 40 gives 16 px
    // and 32 gives 12 px (64 / 5).
    f.setPixelSize(size_ * 2 / 5);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(t.primaryText);
    p.drawText(rect(), Qt::AlignCenter, initial_);
}

ProgressBar::ProgressBar(const QString &labelKey, QWidget *parent) : QProgressBar(parent)
{
    // With the text hidden, the translated label key is the bar's only description for assistive
    // tools.
    setTextVisible(false);
    setFixedHeight(8);
    onLanguageChange(this, [this, labelKey] { setAccessibleName(i18n::tr(labelKey)); });
}

TrendChip::TrendChip(QWidget *parent) : QLabel(parent)
{
    setProperty("kitBadge", true);
}

void TrendChip::setTrend(const QString &arrow, const QString &text, Tone tone,
                         const QString &accessiblePrefix)
{
    tone_ = tone;
    setText(arrow + QLatin1Char(' ') + text);
    // The tones map onto the same variant names as Badge, so the shared "kitBadge" style colours
    // the chip.
    setProperty("variant",
                tone == Tone::Toward     ? QStringLiteral("success")
                    : tone == Tone::Away ? QStringLiteral("warning")
                                         : QStringLiteral("neutral"));
    // A prefix is joined with a space. For example, "Weight", "↓" and "1.2 kg" give "Weight ↓ 1.2
    // kg".
    setAccessibleName(accessiblePrefix.isEmpty() ? this->text()
                                                 : accessiblePrefix + QLatin1Char(' ') + this->text());
    repolish(this);
}

Switch::Switch(const QString &labelKey, QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    onLanguageChange(this, [this, labelKey] { setAccessibleName(i18n::tr(labelKey)); });
}

void Switch::paintEvent(QPaintEvent *)
{
    const ThemeTokens &t = ThemeController::tokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The track is inset 1 px so the 2 px focus pen is not clipped. A radius of half the height
    // makes it a pill.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    p.setPen(hasFocus() ? QPen(t.focusRing, 2) : Qt::NoPen);
    p.setBrush(isChecked() ? t.primary : t.border);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob is 4 px smaller than the track with a 2 px margin. At 40×22 the track is 38×20 from
    // (1,1) and d is 16. The knob sits at x 3 when off and 39−16−2 = 21 when on, with top 3.
    const qreal d = track.height() - 4;
    const qreal x = isChecked() ? track.right() - d - 2 : track.left() + 2;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

} // namespace menvo::ui
