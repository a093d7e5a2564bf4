#pragma once
// The JSON of the API: one object per client, with the keys of `tovrin-ctl list --json` and the
// client's health, and the whole list as one array.

#include <QByteArray>
#include <QJsonObject>

#include "serve/ServeSnapshot.h"

namespace tovrin {

// name, ip, port, state, os_version, current_job, exe_location, verified, cpu_mhz, cores,
// current_job_pos, job_queue_length, jobs_done, average_job_duration; then missed_ticks and
// last_answer_age (seconds before ATaken, the snapshot's time). A number that JSON cannot hold
// is null.
QJsonObject ServeClientJson(const TServeClient& AClient, double ATaken);
// One compact array of every client of ASnapshot, in its order.
QByteArray ClientsJson(const TServeSnapshot& ASnapshot);

}  // namespace tovrin
