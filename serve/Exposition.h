#pragma once
// /metrics: a snapshot in the Prometheus text exposition format (version 0.0.4) or in
// OpenMetrics 1.0. Per client, labelled name, ip and port: tovrin_client_up, a family for every
// field of roster/ClientFields.h that has a metric (named by MetricName; an unknown value leaves
// its sample out), tovrin_client_last_answer_seconds, and from the recorded health (where it is
// known) tovrin_client_answer_seconds (a summary over the last hour: quantiles 0.5 and 0.95,
// sum and count), tovrin_client_loss_ratio and tovrin_client_stalled; then the roster's own
// tovrin_roster_* families, and tovrin_alerts_active{rule} where the snapshot carries alerts.
// Every family has its HELP and TYPE even without samples, so that an empty cluster is a valid
// exposition too. Label values are outside text: made printable first (support/PrintableText.h),
// then the format's escapes of backslash, double quote and line feed. Numbers are in their
// shortest form that reads back exactly.

#include <QString>
#include <string>

#include "serve/ServeHub.h"
#include "serve/ServeSnapshot.h"

namespace tovrin {

enum class TExpositionFormat { efPrometheusText, efOpenMetrics };

// The content type that goes with AFormat.
const char* ExpositionContentType(TExpositionFormat AFormat);
// efOpenMetrics when AAccept (the request's Accept header) names application/openmetrics-text.
TExpositionFormat ExpositionFormatFor(std::string_view AAccept);

// AHealth null: no health figures, their families stay empty.
std::string FormatExposition(const TServeSnapshot& ASnapshot, TExpositionFormat AFormat,
                             const TServeHealth* AHealth = nullptr);

// A label value as it goes between the double quotes.
std::string ExpositionLabelValue(const QString& AText);
// The shortest text that reads back as AValue; NaN, +Inf and -Inf as the formats spell them.
std::string ExpositionNumber(double AValue);

}  // namespace tovrin
