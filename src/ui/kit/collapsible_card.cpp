/*
 * Builds a card frame with a header row above a body widget that holds the content layout; the
 * header is a checkable tool button plus a count badge that starts hidden. The toggle's toggled
 * signal drives setExpanded, which stores the state, writes it to the preferences store when one
 * is attached, and then calls refresh. refresh is the one place that pushes the title, chevron,
 * checked state, badge and body visibility to the widgets. Every state, count, language or palette
 * change goes through it.
 */
#include "ui/kit/collapsible_card.h"

#include "host/key_value_store.h"
#include "i18n/metric_format.h"
#include "i18n/translator.h"
#include "ui/kit/icons.h"
#include "ui/kit/widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace menvo::ui {

CollapsibleCard::CollapsibleCard(const QString &titleKey, QWidget *parent)
    : QFrame(parent), titleKey_(titleKey)
{
    setProperty("kitCard", true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 8, 16, 8);
    outer->setSpacing(4);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    toggle_ = new QToolButton(this);
    toggle_->setObjectName(QStringLiteral("collapsibleToggle"));
    toggle_->setProperty("kitSectionToggle", true);
    toggle_->setCheckable(true);
    // Starts checked to match expanded_'s initial value of true.
    toggle_->setChecked(true);
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setFocusPolicy(Qt::StrongFocus);
    toggle_->setCursor(Qt::PointingHandCursor);
    header->addWidget(toggle_);
    count_ = new Badge(QString(), Badge::Variant::Neutral, this);
    count_->setObjectName(QStringLiteral("collapsibleCountBadge"));
    count_->hide();
    header->addWidget(count_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    outer->addLayout(header);
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("collapsibleBody"));
    content_ = new QVBoxLayout(body_);
    content_->setContentsMargins(4, 0, 0, 8);
    content_->setSpacing(8);
    outer->addWidget(body_);
    connect(toggle_, &QToolButton::toggled, this, &CollapsibleCard::setExpanded);
    refresh();
}

void CollapsibleCard::setCount(int count)
{
    countValue_ = count;
    refresh();
}

void CollapsibleCard::setExpanded(bool expanded)
{
    // Returning on an unchanged value keeps a repeated call from rewriting the store or emitting
    // expandedChanged again.
    if (expanded == expanded_)
        return;
    expanded_ = expanded;
    if (preferences_)
        preferences_->set(key_, expanded ? QStringLiteral("open") : QStringLiteral("closed"));
    refresh();
    Q_EMIT expandedChanged(expanded);
}

void CollapsibleCard::rememberIn(host::KeyValueStore &preferences, const QString &key, bool defaultExpanded)
{
    // The store is detached while the loaded state is applied and attached only afterwards, so
    // reading a value never writes it back, under this key or under an earlier one.
    preferences_ = nullptr;
    const std::optional<QString> stored = preferences.get(key);
    bool expanded = defaultExpanded;
    // Anything other than exactly "open" or "closed", including no stored value, leaves
    // defaultExpanded in force; a stored "yes" yields the default.
    if (stored == QLatin1String("open"))
        expanded = true;
    else if (stored == QLatin1String("closed"))
        expanded = false;
    setExpanded(expanded);
    preferences_ = &preferences;
    key_ = key;
}

void CollapsibleCard::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange)
        refresh();
}

void CollapsibleCard::refresh()
{
    const QString title = i18n::tr(titleKey_);
    toggle_->setText(title);
    toggle_->setIcon(icon(expanded_ ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"),
                          palette().color(QPalette::WindowText), 18));
    {
        // Blocking signals keeps setChecked from emitting toggled, which would call setExpanded
        // again from inside refresh.
        const QSignalBlocker quiet(toggle_);
        toggle_->setChecked(expanded_);
    }
    // countValue_ starts at -1, so the badge stays hidden until setCount gives a value of zero or
    // more; setCount(0) shows "0".
    const bool counted = countValue_ >= 0;
    const QString figure = counted ? i18n::formatFixed(countValue_, 0, i18n::currentLanguage()) : QString();
    count_->setText(figure);
    count_->setVisible(counted);
    // One name for the heading button: the title and how many items are inside; the checked state
    // carries whether it is open.
    toggle_->setAccessibleName(counted ? QStringLiteral("%1 (%2)").arg(title, figure) : title);
    setAccessibleName(title);
    body_->setVisible(expanded_);
}

} // namespace menvo::ui
