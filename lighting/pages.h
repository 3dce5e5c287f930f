#pragma once
// The lighting subsystem's pages and workspace hooks, for the shell to register.
#include <memory>

#include "shell/page.h"

std::unique_ptr<CPage> MakeLedPage(QWidget* parent, CPageHost* host, const QRect& rcPage);
std::unique_ptr<CPage> MakeSideLedPage(QWidget* parent, CPageHost* host, const QRect& rcPage);
// The custom effect page of keyboards that play effects from the computer (one at a time).
std::unique_ptr<CPage> MakeCustomPage(QWidget* parent, CPageHost* host, const QRect& rcPage);

// The lighting subsystem's share of WorkspaceHooks.
void FillLightingHooks(WorkspaceHooks& hooks);
