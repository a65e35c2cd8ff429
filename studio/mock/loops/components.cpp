/*
 * Describes the demo project's components in one constant table and answers three questions from
 * it: which row has a key, whether an operation's text describes a query or a change, and which
 * source paths the demo covers. The lookups keep no state of their own, so a new row shows up in
 * by_key and demo_scan_files without further code. Of the six keys, "return", "order", "saga" and
 * "fulfillment" also have a fixture in checks.cpp; "payment" and "pricing" have none, so
 * checks::of gives null for them.
 */
#include "studio/mock/loops/components.hpp"

#include <algorithm>
#include <set>

namespace tavix::studio::tavix_studio_mock::loops {

// Rows are filled by position, eleven values each: key, title, description, "central" or
// "peripheral", source paths, keys of other components, event names, operations, rules in words,
// risky scenarios and rule identifiers. An empty list is written as {} to hold its place, as in
// "payment", which has no keys, events, scenarios or identifiers. Leaving one out would move the
// later lists forward by one, and as they are all lists of strings the mistake may well compile.
// The keys in the sixth value name rows of this same table, so renaming a key means changing it
// there too.
const std::vector<Component>& component_table() {
    // Built on the first call, which C++ guarantees to happen once even when several threads
    // arrive together, and constant afterwards, so it can be read without a lock. Source paths are
    // either single files, as in the "return" row, or whole folders, as in "src/workflows/".
    // Operations come in two forms: a bare name, such as "createReturn", or a name, a spaced dash
    // and a kind, such as "listOrders — query: ...". operation_kind reads the second form, so keep
    // its dash and the word behind it when editing.
    static const std::vector<Component> table{
        {
            "return",
            "Order Return (RMA) Lifecycle",
            "The return-merchandise lifecycle: request, receive, cancel, and their blocked transitions.",
            "central",
            {"src/modules/returns/service.ts", "src/modules/returns/create-return.ts",
             "src/modules/returns/request-return.ts", "src/modules/returns/confirm-return-request.ts",
             "src/modules/returns/receive-return.ts", "src/modules/returns/confirm-return-receive.ts",
             "src/modules/returns/cancel-return.ts", "src/modules/returns/cancel-return-request.ts",
             "src/modules/returns/cancel-return-receive.ts", "src/modules/returns/return-item.ts",
             "src/modules/returns/return-reason.ts", "src/modules/returns/models/return.ts",
             "src/modules/returns/models/return-item.ts", "src/modules/returns/steps/restock-items.ts",
             "src/modules/returns/__tests__/cancel-return.test.ts"},
            {"saga", "fulfillment", "payment"},
            {"return_opened", "return_requested", "return_receive_confirmed", "return_request_canceled",
             "return_canceled", "return_partially_received", "return_fully_received",
             "confirm_request_blocked_no_items", "cancel_blocked_received_items", "cancel_blocked_already_canceled"},
            {"createReturn", "requestReturn", "confirmReturnRequest", "receiveReturnItems", "confirmReturnReceive",
             "cancelReturn", "cancelReturnRequest", "cancelReturnReceive"},
            {"A return that has received items can never be canceled.",
             "The received event is emitted only when items were actually received."},
            {"a storefront caller completes a return without receiving anything and still triggers the "
             "received event",
             "a second cancel request races a receipt confirmation"},
            {"no_over_receipt", "received_returns_never_canceled", "receipt_status_consistent",
             "received_event_only_on_receipt"},
        },
        {
            "order",
            "Order",
            "Orders with a versioned order-change lifecycle (stage, preview, confirm/decline, undo/revert), "
            "fulfillment and payment status bookkeeping, and paid/refundable transaction recompute.",
            "central",
            {"packages/modules/order/src/services/order-module-service.ts",
             "packages/modules/order/src/services/actions", "packages/modules/order/src/models"},
            {"saga", "payment", "fulfillment", "pricing"},
            {"order_created", "change_staged", "change_confirmed", "change_declined", "change_undone",
             "change_reverted", "preview_taken", "order_completed", "order_archived", "order_canceled",
             "illegal_cancel_reached", "illegal_complete_reached", "return_created", "paid_recomputed"},
            {"createOrders — mutates: creates the order at version 1 with its items and shipping methods",
             "createOrderChange — mutates: opens a pending change on the current version",
             "addOrderAction — mutates: stages one action (item add, quantity change, shipping) on the open change",
             "previewOrderChange — query: applies the staged actions to a copy and returns it",
             "confirmOrderChange — mutates: applies the staged actions and bumps the order version",
             "declineOrderChange — mutates: closes the change without applying it",
             "cancelOrderChange — mutates: withdraws a pending change",
             "undoLastChange — mutates: reverts the last confirmed change and its version bump",
             "revertLastVersion — mutates: restores the previous version's items `order-module-service.ts:214`",
             "registerFulfillment — mutates: marks items fulfilled and recomputes the fulfillment status",
             "registerShipment — mutates: marks fulfilled items shipped",
             "registerDelivery — mutates: marks shipped items delivered",
             "cancelFulfillment — mutates: returns fulfilled quantities to the order",
             "addTransactions — mutates: records payments and refunds against the order",
             "deleteTransactions — mutates: removes recorded transactions",
             "recomputeSummary — mutates(trivial): rebuilds paid_total and refundable_total from transactions",
             "createReturn — mutates: opens a return against the order's delivered items",
             "receiveReturn — mutates: marks returned items received",
             "completeOrder — mutates: closes the order once fulfilled and paid",
             "archive — mutates: moves a completed or canceled order out of the working set",
             "cancel — mutates: cancels the order and its open changes",
             "retrieveOrder — guarded query/helper: loads the order and lazily settles expired changes",
             "listOrders — query: filters orders by status and version"},
            {"A completed order is never silently canceled.", "An archived order never returns to the working set.",
             "The order's version counts exactly its confirmed changes.",
             "The refundable amount never exceeds what was paid."},
            {"a client confirms the same change twice through retries", "an undo races a confirm on the same order",
             "a refund transaction is recorded against an order with no capture",
             "a return is opened against an item that was never delivered"},
            {"no_silent_cancel_of_completed", "no_reopen_of_archived", "version_tracks_confirmed_changes",
             "refundable_paid_matches_expected", "applied_actions_not_reapplied", "no_orphaned_return"},
        },
        {
            "saga",
            "Cart Completion Saga",
            "Checkout as a saga: capture payment, place the order, compensate on failure.",
            "peripheral",
            {"src/workflows/"},
            {},
            {"payment_captured", "order_placed", "compensation_refunded", "stale_comp_kept_order_money"},
            {"capturePayment", "placeOrder", "refundPayment", "compensate"},
            {"A refund is only ever issued against a payment that was captured.",
             "A compensated checkout never leaves the order placed."},
            {"a compensation fires but the order stays placed (refund without unplacing)",
             "the payment provider double-sends the capture webhook"},
            {"refund_requires_capture"},
        },
        {
            "fulfillment",
            "Fulfillment, Provider, ShippingOption & Profile",
            "Fulfillment create/cancel/shipment delegated to untrusted pluggable providers; ShippingOption "
            "defines flat_rate/calculated price and requirements per provider+region; singleton "
            "default/gift_card ShippingProfiles group products with applicable options.",
            "central",
            {"src/modules/fulfillment/"},
            {},
            {"fulfillment_created", "fulfillment_shipped", "fulfillment_delivered", "fulfillment_canceled",
             "partial_fulfillment", "order_fully_fulfilled"},
            {"FulfillmentService.createFulfillment — mutates: asks the provider to fulfil a set of line items",
             "FulfillmentService.cancelFulfillment — mutates: cancels an unshipped fulfillment",
             "FulfillmentService.createShipment — mutates: records tracking and marks the fulfillment shipped",
             "FulfillmentService.markDelivered — mutates: marks a shipped fulfillment delivered",
             "FulfillmentService.getFulfillmentItems — query: resolves the items and quantities still open",
             "ShippingOptionService.create — mutates: defines a flat_rate or calculated option",
             "ShippingOptionService.update — mutates: changes price or requirements of an option",
             "ShippingOptionService.addRequirement — mutates: adds a min/max subtotal requirement",
             "ShippingOptionService.validateCartOption — query: checks an option against a cart",
             "ShippingProfileService.createDefault — guarded query/helper: lookup-or-create of the default profile",
             "ShippingProfileService.createGiftCardDefault — mutates: lookup-or-create of the gift-card profile",
             "ShippingProfileService.retrieveDefault — query: the default profile, if any",
             "ShippingProfileService.addProduct — mutates: moves a product into a profile",
             "FulfillmentProviderService.validateOption — query: asks the provider whether an option is valid",
             "FulfillmentProviderService.retrieveProvider — mutates(trivial): resolves a registered provider"},
            {"No line item is ever fulfilled beyond its ordered quantity.",
             "A fulfillment that is not canceled always covers at least one item.",
             "Delivery stays possible after a kit's composition changes."},
            {"a provider reports success for a fulfillment it never created",
             "two requests create the default shipping profile at once"},
            {"no_over_fulfillment", "live_fulfillment_has_quantity", "can_deliver_after_kit_change"},
        },
        {
            "payment",
            "Payment, Provider & Collection",
            "Payment session/authorize/capture/refund state machine: PaymentProviderService orchestrates "
            "provider sessions and Payment/Refund records; PaymentCollection batches multi-provider sessions; "
            "SystemPaymentProvider is the no-op default.",
            "central",
            {"src/modules/payment/"},
            {},
            {},
            {"PaymentService.retrieve — query: loads a payment with its captures and refunds",
             "PaymentService.capture — mutates: sets captured_at once the provider confirms",
             "PaymentService.refund — mutates: records a refund against a captured payment",
             "PaymentProviderService.authorizePayment — mutates: authorizes a session with its provider",
             "PaymentProviderService.capturePayment — mutates: idempotent capture guarded by captured_at",
             "PaymentProviderService.refundPayment — mutates: refunds across a cart's payments",
             "PaymentProviderService.refundFromPayment — mutates: refunds one payment directly",
             "PaymentProviderService.retrieveSession — query: loads a provider session",
             "PaymentCollectionService.setPaymentSessionsBatch — mutates: creates, updates and deletes sessions",
             "PaymentCollectionService.markAsAuthorized — mutates: authorizes the collection as a whole",
             "PaymentCollectionService.retrieve — query/setup: loads the collection with its sessions"},
            {"A payment is captured at most once.", "Refunds never exceed the captured amount.",
             "Both refund entry points share one refundable ceiling.",
             "A canceled payment is never captured afterwards."},
            {},
            {},
        },
        {
            "pricing",
            "Pricing",
            "Price lists, pricing service and the price-selection strategy resolving variant/product/"
            "shipping-option prices with tax and region/currency rules.",
            "central",
            {"src/modules/pricing/"},
            {},
            {},
            {"PriceListService.create — mutates: creates a price list with its prices",
             "PriceListService.addPrices — mutates: adds money amounts to a list",
             "PriceListService.clearPrices — mutates: removes every amount of a list",
             "PriceListService.retrieve — query: loads a price list",
             "PriceListService.listPriceLists — query: filters lists by status and customer group",
             "PricingService.getProductVariantsPricing — query: prices of many variants in a context",
             "PricingService.getProductPricing — query: prices of a product's variants",
             "PricingService.getShippingOptionPricing — query: price of a shipping option with tax",
             "PricingService.setVariantPrices — mutates: replaces a variant's amounts",
             "PricingService.setShippingOptionPrices — mutates: prices options in a region",
             "PriceSelectionStrategy.calculateVariantPrice — query: the most specific price, cached",
             "PriceSelectionStrategy.isValidPriceWithoutQuantity — query: quantity-free price check",
             "PriceSelectionStrategy.onVariantsPricesUpdate — mutates(trivial): the cache hook, never called"},
            {"The selected price is the most specific one for region, currency and quantity.",
             "A cleared price list offers no price.",
             "A cached price never outlives an update of the variant's amounts."},
            {},
            {},
        },
    };
    // Returned by reference: by_key hands out addresses of these rows, which would dangle if each
    // call made a copy.
    return table;
}

// Looks for an exact, case-sensitive match on the key, not on the title: "order" finds the row
// titled "Order", while "Order" finds nothing. The pointer goes into the static table, so the
// caller must not free it and may keep it while the program runs. With six rows a walk from the
// top is enough, and if a key were entered twice the earlier row would win.
const Component* by_key(const std::string& key) {
    // The reference matters: with a copy in c, the address returned below would point to a
    // variable that ends with the loop.
    for (const auto& c : component_table()) {
        if (c.key == key) return &c;
    }
    // An unknown or empty key ends here, so callers have to test for null before they use the row.
    return nullptr;
}

// Reads the kind from the words behind the last spaced dash. "listOrders — query: filters orders
// by status and version" gives Query, and so does "query/setup", because only the beginning is
// compared. "retrieveOrder — guarded query/helper: ..." gives Mutates, since its text begins with
// "guarded"; that suits an operation that also settles expired changes as it loads. A bare name
// such as "capturePayment" has no dash and gives Mutates as well.
studio::records::OperationKind operation_kind(const std::string& text) {
    // A space, the three UTF-8 bytes of the dash and a space, five bytes in all. The final space
    // also ends the last escape, because a hex escape takes in every hex digit that follows it.
    constexpr std::string_view dash = " \xE2\x80\x94 ";
    // Searching from the end means that a dash inside the name part does no harm, but a second
    // spaced dash in the description would be taken for the one before the kind.
    auto at = text.rfind(dash);
    // The npos test has to come first. npos + 5 wraps round to 4, so without it "capturePayment"
    // would be compared from "urePayment" on. When the dash is found, the start is at most the
    // length of the text, so substr cannot throw; with nothing behind the dash the view is empty
    // and the test is false.
    if (at != std::string::npos && std::string_view(text).substr(at + dash.size()).starts_with("query"))
        return studio::records::OperationKind::Query;
    // Whatever is not plainly marked as a query counts as a change, including a kind in capitals
    // or a misspelt one.
    return studio::records::OperationKind::Mutates;
}

// Collects the source paths of all rows, without duplicates and in byte order, so the result is
// the same on every call and does not depend on the order of the rows. Folder entries are passed
// on as they stand and are not expanded into files. The present table gives 22 entries, 15 of them
// from "return", beginning with "packages/modules/order/src/models" and ending with
// "src/workflows/".
std::vector<std::string> demo_scan_files() {
    std::set<std::string> all;
    // The set does both jobs: a path that two components share goes in once, and walking the set
    // yields sorted paths.
    for (const auto& c : component_table()) all.insert(c.source_paths.begin(), c.source_paths.end());
    // Copies the strings out of the local set, so the caller owns the list and may change it
    // without touching the table.
    return {all.begin(), all.end()};
}

} // namespace tavix::studio::tavix_studio_mock::loops
