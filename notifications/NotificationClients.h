#pragma once
// The process-wide clients of the notification kinds, created, loaded and
// stopped by the program that runs the station.
#include <chrono>
#include <string>
#include <vector>

namespace mrl {

// How long a stop waits for the deliveries still running (they are told to
// end at once, so this only bounds a peer that ignores it).
inline constexpr std::chrono::milliseconds kNotificationClientStopTimeout{3000};

// Creates the sound client with the image of "notification.wav" (empty when
// the file is missing: each sound notification then journals that).
void StartSoundClient();
// Cuts a sound that plays and drops the client.
void StopSoundClient();

// Creates and loads the SMTP client from "smtpclient.ini"; returns what could
// not be read.
std::vector<std::string> StartSMTPClient();
// Ends its deliveries (bounded) and drops it; false when some did not end.
bool StopSMTPClient(std::chrono::milliseconds aTimeout = kNotificationClientStopTimeout);

}  // namespace mrl
