/*
 * Keeps references to the context and the form it is given; both must outlive it.
 */
#include "browser/phantomuser.h"

namespace tolvine {

PhantomUser::PhantomUser(ProgramContext& context, BrowseForm& browse)
    : context_(context), browse_(browse)
{
}

void PhantomUser::chkphantom_Click() {}
void PhantomUser::cmbodelay_Click() {}
void PhantomUser::cmdeditsites_Click() {}
void PhantomUser::phantomtimer_Timer() {}

} // namespace tolvine
