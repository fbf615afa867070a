#include "ServiceTestSupport.h"

// Every test in this runner that creates a plug-in instance also creates the settings store,
// which reads (and may write) the user's settings file; with analytics allowed there, it would
// even report to the real service. For the whole run, the home folders point at a temporary
// folder and both services at a closed loopback port, so no test ever touches the settings
// of the person running it or sends anything off this machine. Tests that need their own
// settings or servers set them on top of this.
namespace
{
class IsolatedUserEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        for (auto* prefix : { "pellar-test-home", "pellar-settings-test", "pellar-http-server", "pellar-browser-test" })
            pellar::test::deleteTemporaryFoldersOfEndedProcesses (prefix);

        folder = pellar::test::createUniqueTemporaryFolder ("pellar-test-home");

        const auto unreachable = "http://127.0.0.1:" + juce::String (pellar::test::findClosedPort());

        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        ::setenv ("PELLAR_ANALYTICS_SERVER_URL", unreachable.toRawUTF8(), 1);
        ::setenv ("PELLAR_UPDATE_SERVICE_URL", unreachable.toRawUTF8(), 1);
    }

    void TearDown() override
    {
        // Written now, into the temporary folder, rather than at shutdown after it is gone.
        korvel::Analytics::deleteInstance();
        korvel::Properties::deleteInstance();
        folder.deleteRecursively();
    }

private:
    juce::File folder;
};

[[maybe_unused]] auto* const isolatedUserEnvironment = ::testing::AddGlobalTestEnvironment (new IsolatedUserEnvironment());
} // namespace
