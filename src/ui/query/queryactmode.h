#pragma once
// What a query dialog asks of its owner when it closes, and the modes of the node and
// module-type dialogs.

enum TQueryACTMode { QamNone, QamGoto, QamList };

enum TManNodeMode { MnmNew, MnmEdit, MnmDelete };
