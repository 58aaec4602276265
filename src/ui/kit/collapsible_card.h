#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace menvo::host {
class KeyValueStore;
}

namespace menvo::ui {

class Badge;

// A card whose heading folds its content away. The heading is one button (focusable, Space
// toggles; the chevron and the checked state tell whether it is open) with the count of what the
// card holds beside it, so a folded card still says how much is inside. Given a preferences store
// and a key, the folded state is remembered on this device.
class CollapsibleCard : public QFrame
{
    Q_OBJECT
public:
    explicit CollapsibleCard(const QString &titleKey, QWidget *parent = nullptr);

    QVBoxLayout *contentLayout() const { return content_; }
    QToolButton *toggle() const { return toggle_; }
    Badge *countBadge() const { return count_; }

    // A negative count hides the badge.
    void setCount(int count);
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    // Reads the state remembered under `key` (or `defaultExpanded`) and writes every change back.
    void rememberIn(host::KeyValueStore &preferences, const QString &key, bool defaultExpanded);

Q_SIGNALS:
    void expandedChanged(bool expanded);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QString titleKey_;
    QToolButton *toggle_;
    Badge *count_;
    QWidget *body_;
    QVBoxLayout *content_;
    host::KeyValueStore *preferences_ = nullptr;
    QString key_;
    int countValue_ = -1;
    bool expanded_ = true;
};

} // namespace menvo::ui
