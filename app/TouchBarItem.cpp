/*
 * Deletes an owned view at destruction, but only while no strip has given it a parent.
 */
#include "app/TouchBarItem.h"

TouchBarItem::TouchBarItem(const QString &identifier, QWidget *view, bool ownsView)
    : m_identifier(identifier)
    , m_view(view)
    , m_ownsView(ownsView)
{
}

TouchBarItem::~TouchBarItem()
{
    if (m_ownsView && m_view && !m_view->parent())
        delete m_view;
}
