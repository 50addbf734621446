#pragma once
// Waking the live change stream so that it runs a pass soon. The stream stands above the sync
// engine (it starts the runs), so it installs its waker when its commands are registered; until
// then there is no stream to wake.

namespace caldrow {

class StateRegistry;

using StreamWaker = void (*)(StateRegistry& state);
void install_stream_waker(StreamWaker waker);

void wake_stream(StateRegistry& state);

}  // namespace caldrow
