#include "lan_service.h"

namespace velanti {

int LanServiceThread(WorkerThread* worker) {
    worker->SetRunning();
    worker->SetFinished();
    return 0;
}

} // namespace velanti
