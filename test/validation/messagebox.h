// Test fixture that records what the user-interface hub's message box is
// asked to show, in the node's process environment; the handlers go again
// afterwards.
#ifndef TAVRIN_TEST_VALIDATION_MESSAGEBOX_H
#define TAVRIN_TEST_VALIDATION_MESSAGEBOX_H

#include "validation/ui_interface.h"

#include "base/node_env.h"

#include <string>
#include <tuple>
#include <vector>

namespace test {

/** Text, caption and style of one message. */
typedef std::tuple<std::string, std::string, unsigned int> Message;

class MessageBoxTest : public NodeEnvTest
{
protected:
    std::vector<Message> vMessages;

    void TearDown() override
    {
        uiInterface.ThreadSafeMessageBox.disconnect_all_slots();
        uiInterface.ThreadSafeQuestion.disconnect_all_slots();
        NodeEnvTest::TearDown();
    }

    /** Connects a handler that records each message and answers fAnswer. */
    void Listen(bool fAnswer)
    {
        uiInterface.ThreadSafeMessageBox.connect(
            [this, fAnswer](const std::string& message, const std::string& caption, unsigned int style) {
                vMessages.emplace_back(message, caption, style);
                return fAnswer;
            });
    }
};

} // namespace test

#endif
