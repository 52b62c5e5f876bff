/*
 * Routes a provider's bar and item requests to the shared TouchBarController, passing along its
 * context.
 */
#include "app/TouchBarProvider.h"

#include "app/TouchBarController.h"
#include "app/TouchBarItem.h"

std::unique_ptr<TouchBar> TouchBarProvider::makeTouchBar()
{
    return TouchBarController::makeTouchBar(this, touchBarContext());
}

std::unique_ptr<TouchBarItem> TouchBarProvider::makeItemForIdentifier(const QString &identifier)
{
    TouchBarController &controller = TouchBarController::instance();
    // The controller builds items from its stored context and responder, so both must be set to
    // this provider's first.
    controller.setTouchBarContext(touchBarContext(), touchBarResponder());
    return controller.makeItemForIdentifier(identifier);
}
