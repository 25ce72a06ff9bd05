#pragma once
// The update-control service as the rest of the host sees it: UpdateControl, managed
// only while the service runs (its presence makes update_control_environment hand the
// port and token to the sidecar), the start during the set-up, and get_update_job_status.

#include "updater/jobs/control.hpp"
#include "updater/jobs/serve.hpp"
#include "updater/jobs/service.hpp"
