#pragma once

// The calculation self-test: each formula run on a worked example whose result was worked by hand
// from the published equation, compared at the decimals the example gives. `menvo --self-test`
// prints it, so a clinic can check an installed build (after an update, or for a quality audit).

#include <QList>
#include <QString>
#include <optional>

namespace menvo::anthropometry {

struct SelfTestResult
{
    QString name; // the formula key, or the key and what is checked ("heath_carter endomorphy")
    QString example; // the input, in words
    double expected = 0;
    int decimals = 2;
    std::optional<double> actual; // nothing when the calculation refused the input
    QString error; // its message then
    bool passed = false;
};

QList<SelfTestResult> runSelfTest();

// One line per result ("PASS faulkner: 11.903 (expected 11.903) — four skinfolds of 10 mm") and a
// summary line; answers whether every example passed.
bool printSelfTest(const QList<SelfTestResult> &results, QString &out);

} // namespace menvo::anthropometry
