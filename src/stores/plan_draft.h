#pragma once

#include "stores/plan_working_copy.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace menvo::host {
class KeyValueStore;
}

namespace menvo::stores {

// The builder's working copy kept on this device while it is unsaved, so the work survives a
// crash, a closed window or a navigation away. Besides the form it records what it was based on
// (the plan's updated_at and node ids), so a restored draft deletes only what it knew of and a
// newer stored plan can be announced.
struct PlanDraft
{
    PlanFields fields; // endDate only when the stored value had one
    bool hasEndDate = false;
    std::optional<bool> asTemplate;
    qint64 savedAt = 0; // epoch ms
    QList<WorkingDay> days;
    std::optional<qint64> basedOnUpdatedAt; // epoch seconds of the stored plan's updated_at
    QStringList basedOn;
};

inline const QString kPlanDraftPrefix = QStringLiteral("quillane-plan-draft:");

// "quillane-plan-draft:<user>:@new" or "…:<user>:plan:<id>"; empty without a user.
QString planDraftKey(const QString &userId, const QString &planId);
// The keys a save or a delete removes: the plan's (or "@new"'s), and "@new" too when the builder
// was opened as a new plan that now has an id.
QStringList planDraftKeysToRemove(const QString &userId, const QString &planId, bool openedAsNew);

QString planDraftToJson(const PlanDraft &draft);
// Nothing unless the text is JSON and every field has its type (finite numbers; optional fields
// missing or of their type); other fields are ignored.
std::optional<PlanDraft> planDraftFromJson(const QString &text);
// Worth offering: a name or at least one day.
bool isMeaningful(const PlanDraft &draft);

// Storage with failures kept inside: a write answers whether it landed; read gives the valid
// draft or nothing; remove ignores failures.
bool writePlanDraft(host::KeyValueStore &storage, const QString &key, const PlanDraft &draft);
std::optional<PlanDraft> readPlanDraft(const host::KeyValueStore &storage, const QString &key);
void removePlanDraft(host::KeyValueStore &storage, const QString &key);

} // namespace menvo::stores
