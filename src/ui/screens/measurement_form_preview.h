#pragma once

#include "stores/measurement_draft.h"

#include <QWidget>

class QVBoxLayout;

namespace menvo::ui {

// The "Preview" tab of the measurement form: either "Cannot compute:" with the reason, or the
// indices, the formula's body composition and the somatotype, in the interface language.
class MeasurementPreview : public QWidget
{
    Q_OBJECT
public:
    explicit MeasurementPreview(QWidget *parent = nullptr);

    // Rebuilds the content; cheap enough for every keystroke.
    void setPreview(const stores::DraftPreview &preview, const QString &formula);

private:
    QVBoxLayout *layout_;
    QWidget *content_ = nullptr;
};

} // namespace menvo::ui
