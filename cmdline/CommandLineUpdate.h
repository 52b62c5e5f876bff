#pragma once

// The command line's synchronous rules update through the update service, shared by the
// update, scan and quarantine commands.
class CommandLineUpdate
{
public:
    static CommandLineUpdate &instance();

    // True when the service answered and the outcome was handled (rules installed or already
    // current); only then is *installed written.
    bool commandLineUpdateSignatures(bool *installed) const;

private:
    CommandLineUpdate() = default;
};
