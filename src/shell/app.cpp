#include "shell/app.h"

#include "lib/dispatcher.h"
#include "lib/events.h"
#include "lib/startup.h"
#include "lib/state.h"
#include "offload/pool.h"

namespace caldrow {

int run(int, char**) {
    // The window arrives with the desktop shell; until then the program only starts and stops.
    static StateRegistry state;
    static NullEmitter events;
    manage_states(state);
    Dispatcher dispatcher(AppContext{state, events, TaskPool::shared()});
    register_commands(dispatcher);
    return 0;
}

}  // namespace caldrow
