/*
 * Builds the preview panel's content from a computed draft preview. setPreview throws away the
 * previous content widget and builds a new one. When there is no result, it shows a "cannot
 * compute" heading with the problem text. Otherwise it shows an optional validity warning, then
 * grids of indices, Kerr's five masses, the formula's body fat and the somatotype, each only when
 * the result holds it. Every figure goes through the current language's fixed-decimal formatting,
 * and every label is translated once with a colon added. Nothing here listens for language
 * changes, so new wording appears only on the next setPreview.
 */
#include "ui/screens/measurement_form_preview.h"

#include "i18n/metric_format.h"
#include "i18n/translator.h"
#include "ui/kit/widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace menvo::ui {

namespace {

// Every figure of the preview passes through here, so decimal separators follow the interface
// language in force when setPreview runs.
QString number(double value, int decimals)
{
    return i18n::formatFixed(value, decimals, i18n::currentLanguage());
}

// The colon is appended here rather than kept in each translation, so every label ends the same
// way whatever the language.
QString labelText(const QString &key, const QVariantHash &options = {})
{
    return i18n::tr(key, options) + QLatin1Char(':');
}

// A line of the preview: plain text, as the labels and figures are composed from typed values.
QLabel *textLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    // The text is set directly and no key is kept, so the label does not retranslate itself later.
    return plainLabel(objectName, parent, {}, text);
}

// Rows of "label: value" in two columns.
class Rows
{
public:
    // The grid has no parent until the caller hands it to addLayout. Column 1 stretches so values
    // take the spare width while labels keep their natural size.
    explicit Rows(QWidget *parent) : parent_(parent), grid_(new QGridLayout)
    {
        grid_->setHorizontalSpacing(16);
        grid_->setColumnStretch(1, 1);
    }
    QGridLayout *grid() const { return grid_; }

    void add(const QString &label, const QString &value, const QString &name)
    {
        // Each pair goes on a new row below the existing ones. Both object names come from one
        // stem: "previewBmi" gives previewBmiNameLabel and previewBmiValueLabel.
        const int row = grid_->rowCount();
        auto *key = textLabel(label, name + QStringLiteral("NameLabel"), parent_);
        // Labels are muted and unwrapped so the label column stays one line per row.
        key->setProperty("kitRole", QStringLiteral("muted"));
        key->setWordWrap(false);
        grid_->addWidget(key, row, 0);
        grid_->addWidget(textLabel(value, name + QStringLiteral("ValueLabel"), parent_), row, 1);
    }

private:
    QWidget *parent_;
    QGridLayout *grid_;
};

QLabel *heading(const QString &text, const QString &objectName, QWidget *parent)
{
    QLabel *label = textLabel(text, objectName, parent);
    label->setProperty("kitRole", QStringLiteral("title"));
    return label;
}

} // namespace

MeasurementPreview::MeasurementPreview(QWidget *parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("measurementPreviewWidget"));
    layout_->setContentsMargins(12, 12, 12, 12);
}

void MeasurementPreview::setPreview(const stores::DraftPreview &preview, const QString &formula)
{
    // The old content goes at once, so nothing of a previous preview can still be found.
    delete content_;
    // On the first call content_ is null, and deleting null does nothing. After the delete, the
    // new widget is the only thing added to layout_.
    content_ = new QWidget(this);
    auto *column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    layout_->addWidget(content_);

    // Without a result only the reason is shown, and the function returns before any figure of the
    // result is read. The stretch keeps both lines at the top.
    if (!preview.result) {
        column->addWidget(heading(i18n::tr(QStringLiteral("anthropometry.isak.cannotCompute")),
                                  QStringLiteral("previewCannotComputeLabel"), content_));
        column->addWidget(textLabel(i18n::tr(preview.problemKey.value_or(QString())),
                                    QStringLiteral("previewProblemLabel"), content_));
        column->addStretch(1);
        return;
    }
    const anthropometry::AnalysisResult &r = *preview.result;
    if (!preview.validityNote.isEmpty()) {
        // Said, not blocking: the result is an extrapolation for this patient.
        QLabel *note = textLabel(preview.validityNote, QStringLiteral("previewValidityLabel"), content_);
        note->setProperty("variant", QStringLiteral("warning"));
        note->setWordWrap(true);
        note->setContentsMargins(8, 4, 8, 4);
        column->addWidget(note);
    }

    Rows basics(content_);
    // BMI and ponderal index get two decimals and BSA three. Units are appended after formatting,
    // so they never carry language-specific separators.
    basics.add(labelText(QStringLiteral("anthropometry.report.info.bmi")),
               number(r.basics.bmi, 2) + QStringLiteral(" kg/m²"), QStringLiteral("previewBmi"));
    basics.add(labelText(QStringLiteral("anthropometry.isak.bsa")),
               number(r.basics.bsaM2, 3) + QStringLiteral(" m²"), QStringLiteral("previewBsa"));
    basics.add(labelText(QStringLiteral("anthropometry.isak.ponderalIndex")),
               number(r.basics.ponderalIndex, 2), QStringLiteral("previewPonderalIndex"));
    // The WHR row appears only when the result has one, so the basics grid has five or six rows.
    if (r.basics.whr)
        basics.add(labelText(QStringLiteral("anthropometry.derivedWhr")), number(*r.basics.whr, 3),
                   QStringLiteral("previewWhr"));
    // The kcal suffix is translated once and shared by both BMR rows, which are rounded to whole
    // numbers.
    const QString kcal = QLatin1Char(' ') + i18n::tr(QStringLiteral("anthropometry.report.kcalPerDay"));
    basics.add(labelText(QStringLiteral("anthropometry.isak.bmrHarris")),
               number(r.bmr.harrisBenedict, 0) + kcal, QStringLiteral("previewBmrHarris"));
    basics.add(labelText(QStringLiteral("anthropometry.isak.bmrKleiber")), number(r.bmr.kleiber, 0) + kcal,
               QStringLiteral("previewBmrKleiber"));
    column->addLayout(basics.grid());

    if (r.kerr5) {
        column->addWidget(heading(i18n::tr(QStringLiteral("anthropometry.isak.kerr5Title")),
                                  QStringLiteral("previewKerrTitleLabel"), content_));
        auto *table = new QGridLayout;
        table->setHorizontalSpacing(24);
        // Each tuple holds the translation key suffix, the object-name stem and the mass. For
        // example, "muscle" with "Muscle" gives the label key anthropometry.isak.muscle and the
        // names kerrMuscleNameLabel, kerrMuscleKgLabel and kerrMusclePctLabel.
        const QList<std::tuple<QString, QString, anthropometry::MassComponent>> rows = {
            { QStringLiteral("adipose"), QStringLiteral("Adipose"), r.kerr5->adipose },
            { QStringLiteral("muscle"), QStringLiteral("Muscle"), r.kerr5->muscle },
            { QStringLiteral("residual"), QStringLiteral("Residual"), r.kerr5->residual },
            { QStringLiteral("bone"), QStringLiteral("Bone"), r.kerr5->bone },
            { QStringLiteral("skin"), QStringLiteral("Skin"), r.kerr5->skin },
        };
        // The list index is also the grid row, so the order of the list is the display order.
        for (int i = 0; i < rows.size(); ++i) {
            const auto &[key, name, mass] = rows.at(i);
            QLabel *label = textLabel(labelText(QStringLiteral("anthropometry.isak.") + key),
                                      QStringLiteral("kerr%1NameLabel").arg(name), content_);
            label->setProperty("kitRole", QStringLiteral("muted"));
            label->setWordWrap(false);
            table->addWidget(label, i, 0);
            QLabel *kg = textLabel(number(mass.kg, 2) + QStringLiteral(" kg"),
                                   QStringLiteral("kerr%1KgLabel").arg(name), content_);
            QLabel *pct = textLabel(number(mass.pct, 2) + QStringLiteral(" %"),
                                    QStringLiteral("kerr%1PctLabel").arg(name), content_);
            kg->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            pct->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->addWidget(kg, i, 1);
            table->addWidget(pct, i, 2);
        }
        // Column 3 is empty and stretched, so the three used columns keep their natural widths and
        // sit to the left.
        table->setColumnStretch(3, 1);
        column->addLayout(table);
    }

    if (r.bodyFat) {
        Rows fat(content_);
        // The formula name goes into the label through the "formula" option of the translation.
        fat.add(labelText(QStringLiteral("anthropometry.isak.bodyFatLabel"),
                          { { QStringLiteral("formula"), formula } }),
                number(r.bodyFat->bodyFatPct, 2) + QLatin1Char('%'), QStringLiteral("previewBodyFat"));
        fat.add(labelText(QStringLiteral("anthropometry.isak.leanMass")),
                number(r.bodyFat->leanMassKg, 2) + QStringLiteral(" kg"), QStringLiteral("previewLeanMass"));
        column->addLayout(fat.grid());
    }

    if (r.somatotype) {
        const auto part = [](const QString &key, double value) {
            return labelText(key) + QLatin1Char(' ') + number(value, 1);
        };
        // The three components form a single value joined by an em dash, each with one decimal,
        // like "Endo: 3.5 — Meso: 4.2 — Ecto: 1.8".
        const QString text =
            QStringList { part(QStringLiteral("anthropometry.isak.endo"), r.somatotype->endomorph),
                          part(QStringLiteral("anthropometry.isak.meso"), r.somatotype->mesomorph),
                          part(QStringLiteral("anthropometry.isak.ecto"), r.somatotype->ectomorph) }
                .join(QStringLiteral(" — "));
        Rows soma(content_);
        soma.add(labelText(QStringLiteral("anthropometry.isak.somatotype")), text,
                 QStringLiteral("previewSomatotype"));
        column->addLayout(soma.grid());
    }
    // The final stretch pushes all rows to the top of the panel.
    column->addStretch(1);
}

} // namespace menvo::ui
