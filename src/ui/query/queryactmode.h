#pragma once
// What a query dialog asks of its owner when it closes, and the modes of the node and
// module-type dialogs.

enum TQueryACTMode { qam_none, qam_goto, qam_list };

enum TManNodeMode { mnm_new, mnm_edit, mnm_delete };
